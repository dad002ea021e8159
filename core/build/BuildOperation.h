#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/build/BuildHost.h"
#include "core/build/HeaderPieceFiles.h"
#include "core/build/OutputForm.h"
#include "core/plan/KeptLayout.h"
#include "core/plan/PartitionLayout.h"
#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"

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

enum class BuildOutcome {
    Created,   // "Partition file created"
    Cancelled, // a cancel request during either pass
    Declined,  // the user answered No or chose no output file
    Failed,    // refused or stopped by an error; the message said why
};

struct BuildResult {
    BuildOutcome outcome = BuildOutcome::Failed;
    PartitionLayout layout; // valid once the sizing pass has run
    uint32_t entryCount = 0;
    std::string outputPath;
    std::shared_ptr<const PlannedOutput> planned; // what the output was planned as
    std::shared_ptr<const KeptLayoutReport> kept; // what a kept layout changed, once planned
};

// The services the build uses. The image is written in `form` (the plain
// partition image unless given), planned once the layout and the patched
// partition header are known, before the size question. When `output` is
// given, the image goes there: the build asks for no output file, and
// creates, checks and removes none.
struct BuildEnvironment {
    BuildHost& host;
    FileSystem& files;
    DirectoryLister& lister;
    OutputFile* output = nullptr;
    const OutputForm* form = nullptr;
};

// The whole build: validation, the sizing pass, the layout, the questions,
// the front-to-back write and the writing pass, with every message on the way.
BuildResult RunBuild(const BuildInputs& inputs, BuildEnvironment env) noexcept;

} // namespace vantrel
