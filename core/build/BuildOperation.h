#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/build/BuildHost.h"
#include "core/build/BuildInputs.h"
#include "core/build/OutputForm.h"
#include "core/plan/KeptLayoutReport.h"
#include "core/plan/PartitionLayout.h"
#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"

namespace vantrel {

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
    std::optional<Failure> failure;               // why it was refused or stopped, when it was
};

// The services the build uses. The image is written in `form` (the plain
// partition image unless given), planned once the layout and the patched
// partition header are known, before the size question. When `output` is
// given, the image goes there: the build asks for no output file, and
// creates, checks and removes none. `planner`, when given, lays the image
// out instead of the one the inputs ask for (PlannerFor).
struct BuildEnvironment {
    BuildHost& host;
    FileSystem& files;
    DirectoryLister& lister;
    OutputFile* output = nullptr;
    const OutputForm* form = nullptr;
    const LayoutPlanner* planner = nullptr;
};

// The whole build: validation, the sizing pass, the layout, the questions,
// the front-to-back write and the writing pass, with every message on the way.
BuildResult RunBuild(const BuildInputs& inputs, BuildEnvironment env) noexcept;

} // namespace vantrel
