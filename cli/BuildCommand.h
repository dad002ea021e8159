#pragma once
#include <optional>
#include <string>

#include "core/build/BuildOperation.h"

namespace CLI {
class App;
}

namespace vantrel::cli {

// The inputs as the command line names them: a folder in one of the
// extracted layouts, or each input by its own option, which also overrides
// the folder's. The header is either --partition or its pieces --ticket,
// --tmd, --cert and (optional) --h3.
struct InputOptions {
    std::string directory;
    std::string partition, boot, bi2, apploader, dol, source;
    std::string ticket, tmd, cert, h3;
    bool keepLayout = false;
    std::string fst; // the FST of the layout to keep, overriding DIR's sys/fst.bin
};

// The build's inputs, and the disc's own pieces when the folder has them
// (for a whole disc image around the partition); empty when it has none.
struct ResolvedInputs {
    BuildInputs build;
    std::string discHeaderPath, discRegionPath;
};

// Adds DIR, the input options and --keep-layout to a command (build, verify).
void AddInputOptions(CLI::App& command, InputOptions& options);

// The inputs; refused as Usage when an input has no value (or --fst comes
// without --keep-layout), and as the layout's refusal when DIR is in no
// layout the build takes. `command` names the command in messages.
Result<ResolvedInputs> ResolveInputs(const InputOptions& options, const char* command);

} // namespace vantrel::cli
