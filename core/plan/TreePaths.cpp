/*
 * Gives each entry of the sized tree its path by finding every entry's parent directory, once, on
 * the first request. It then joins the names from the root down to the entry.
 */
#include "core/plan/TreePaths.h"

#include "core/base/PathJoin.h"

namespace vantrel {

std::string TreePaths::Of(uint32_t entry, std::string root, const Join& join)
{
    if (parents_.empty()) {
        parents_.assign(tree_.Count(), 0);
        std::vector<uint32_t> open{0};
        for (uint32_t i = 1; i < tree_.Count(); ++i) {
            // Drops directories whose range ends at or before `i`; the top of what remains holds
            // `i`. For example, a directory at 1 with next index 3 is the parent of 2 but is
            // dropped at 3.
            while (tree_.At(open.back()).NextIndex() <= i)
                open.pop_back();
            parents_[i] = open.back();
            if (tree_.At(i).IsDirectory())
                open.push_back(i);
        }
    }
    std::vector<uint32_t> chain;
    for (uint32_t i = entry; i != 0 && i < parents_.size(); i = parents_[i])
        chain.push_back(i);
    for (auto i = chain.rbegin(); i != chain.rend(); ++i)
        root = join(root, tree_.Name(*i));
    return root;
}

std::string TreePaths::Relative(uint32_t entry)
{
    return Of(entry, "", [](const std::string& dir, std::string_view name) { return JoinPath(dir, name); });
}

} // namespace vantrel
