#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/build/HeaderPieceFiles.h"
#include "core/plan/LayoutPlanner.h"

namespace vantrel {

// The six inputs the user names.
struct BuildInputs {
    std::string partitionPath;
    std::string dolPath;
    std::string apploaderPath;
    std::string sourceDir;
    std::string bi2Path;
    std::string bootPath;
    // The partition header from its pieces instead, when partitionPath is empty.
    std::optional<HeaderPiecePaths> headerPieces = std::nullopt;
    // The FST of an extracted partition whose layout the image keeps, with
    // the layout fields of the boot.bin above; empty for the build's own
    // layout.
    std::string keptFstPath = {};
};

// The inputs in the order the build checks that each is named.
enum class BuildInput { Partition, Ticket, Tmd, Cert, Dol, Apploader, Source, Bi2, Boot };

// The first input that is not named, if any: the partition header file, or
// when the header comes in pieces, the ticket, the TMD and the chain (the H3
// table may be absent).
std::optional<BuildInput> FirstMissingInput(const BuildInputs& inputs);

// The layout the inputs ask for: the one the FST to keep records, or the
// build's own.
std::unique_ptr<LayoutPlanner> PlannerFor(const BuildInputs& inputs);

} // namespace vantrel
