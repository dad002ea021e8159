/*
 * Reports the first input the user left unnamed, in BuildInput order, and picks the layout planner
 * the inputs ask for.
 */
#include "core/build/BuildInputs.h"

#include <utility>
#include <vector>

#include "core/plan/KeptLayout.h"
#include "core/plan/OwnLayout.h"

namespace vantrel {

std::optional<BuildInput> FirstMissingInput(const BuildInputs& in)
{
    std::vector<std::pair<const std::string*, BuildInput>> named;
    // With no partition path and no pieces, Partition is what is reported missing.
    if (in.partitionPath.empty() && in.headerPieces)
        named = {{&in.headerPieces->ticket, BuildInput::Ticket},
                 {&in.headerPieces->tmd, BuildInput::Tmd},
                 {&in.headerPieces->cert, BuildInput::Cert}};
    else
        named = {{&in.partitionPath, BuildInput::Partition}};
    // The header's inputs come first, so a build missing both the TMD and the DOL reports Tmd.
    named.insert(named.end(), {{&in.dolPath, BuildInput::Dol},
                               {&in.apploaderPath, BuildInput::Apploader},
                               {&in.sourceDir, BuildInput::Source},
                               {&in.bi2Path, BuildInput::Bi2},
                               {&in.bootPath, BuildInput::Boot}});
    for (const auto& [path, input] : named) {
        if (path->empty())
            return input;
    }
    return std::nullopt;
}

std::unique_ptr<LayoutPlanner> PlannerFor(const BuildInputs& in)
{
    // An empty keptFstPath selects the build's own layout.
    if (in.keptFstPath.empty())
        return std::make_unique<OwnLayout>();
    return std::make_unique<KeptLayout>(in.keptFstPath, in.bootPath);
}

} // namespace vantrel
