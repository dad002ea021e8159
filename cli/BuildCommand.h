#pragma once
#include <optional>
#include <string>

#include "core/BuildOperation.h"

namespace CLI {
class App;
}

namespace vantrel::cli {

// The six inputs as the command line names them: either one directory in the
// usual extracted layout (partition.bin, sys/..., files/), or each input by
// its own option, which also overrides the directory's.
struct InputOptions {
    std::string directory;
    std::string partition, boot, bi2, apploader, dol, source;
};

// Adds DIR and the six input options to a command (build, verify).
void AddInputOptions(CLI::App& command, InputOptions& options);

// The inputs, or none with `missing` naming the first option that has no value.
std::optional<BuildInputs> ResolveInputs(const InputOptions& options, std::string& missing);

} // namespace vantrel::cli
