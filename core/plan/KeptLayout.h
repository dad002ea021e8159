#pragma once
#include <string>

#include "core/plan/LayoutPlanner.h"
#include "core/plan/LayoutToKeep.h"

namespace vantrel {

// Plans the tree in the layout of `old`:
// - the FST lists the old entries the tree still holds (same path, same
//   kind) in their old order, and after them, at the end of each directory's
//   entries, the new ones in listing order; old names keep their place in
//   the name table, new ones follow it;
// - every file, main.dol and the FST keeps its old offset while it fits its
//   room there (up to where the next piece or file of the old layout
//   starts), starts behind the apploader and meets no other piece; of files
//   that shared a slot, the first in the old FST's order keeps it, and the
//   others with it while `sameData` says they hold its bytes;
// - what moves or is new goes behind the last byte the old layout or a kept
//   piece uses: main.dol, then the FST (each on a 256-byte boundary, as the
//   format places them), then the files in FST order, each on the next
//   4-byte boundary, as every file of the build's own layout;
// - rooms left (files gone or moved) stay zeros.
// The header's and boot.bin's fields are patched to match. Refused: an FST
// or name table beyond the buffers' capacity, or a layout whose fields
// would not fit their 32 bits. The old layout is used up: the new FST is
// built in the old one's buffer.
Result<PlannedPartition> PlanKeptLayout(LayoutToKeep old, PlanInputs inputs, TreePaths& paths,
                                        const SameData& sameData);

// The layout an extraction's FST (`fstPath`) and boot.bin record
// (LoadLayoutToKeep), planned with the tree in it.
class KeptLayout : public LayoutPlanner {
public:
    KeptLayout(std::string fstPath, std::string bootPath) : fstPath_(std::move(fstPath)), bootPath_(std::move(bootPath))
    {}
    Result<PlannedPartition> Plan(PlanInputs inputs, PlanServices& services) const override;

private:
    std::string fstPath_, bootPath_;
};

} // namespace vantrel
