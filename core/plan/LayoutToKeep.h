#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/format/FileSlots.h"
#include "core/format/FstTable.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// The layout of a partition that was extracted, as its FST (sys/fst.bin) and
// boot.bin record it: where main.dol and the FST stood, and the tree with
// every file's place. The FST is hostile input like any image's: it is
// checked whole before anything in it is used.
struct LayoutToKeep {
    FstTable table; // its names apart, its parents walked for
    uint64_t dolOffset = 0;
    uint64_t fstOffset = 0;
    uint64_t fstSize = 0; // the FST with its name table, as boot.bin gives it
    uint64_t fstMaxSize = 0;
};

// Partition data bytes that a partition header says its data holds: those
// of the clusters its data-size field gives, or, when the field is 0 (a
// header composed from pieces), of the clusters its TMD's content record
// gives; a disc's capacity when neither says.
uint64_t DataBoundOf(const uint8_t* header);

// Reads the FST at `fstPath` and takes the layout fields of `boot` (read
// from `bootPath`). Refused, naming the file and the entry: an FST that is
// malformed (see FstTable), of another length than boot.bin gives, or whose
// file slots partly overlap, lie in front of the apploader, over the FST, or
// past `dataBound` bytes of partition data; a boot.bin that places main.dol
// or the FST in front of the apploader or past `dataBound`, or main.dol
// inside the FST or a file.
Result<LayoutToKeep> LoadLayoutToKeep(FileSystem& files, const std::string& fstPath, const std::string& bootPath,
                                      const uint8_t* boot, uint64_t dataBound);

// An FST's entries and its name table, in buffers of their own.
struct FstParts {
    std::vector<uint8_t> entries, names;
};
// The parts of an FST read whole (the root's entry count says where the
// names start).
FstParts SplitFst(std::vector<uint8_t> bytes);

// The same checks of an FST already read, the files named in the refusals
// by `fstPath` and `bootPath`.
Result<LayoutToKeep> LayoutToKeepOf(FstParts fst, const uint8_t* boot, uint64_t dataBound, const std::string& fstPath,
                                    const std::string& bootPath);

} // namespace vantrel
