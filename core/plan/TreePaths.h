#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plan/SizedTree.h"

namespace vantrel {

// The paths of the sized tree's entries. The directory that holds each entry
// is found when a path is first asked for: a plan in which nothing moves,
// written by a walk that meets every file in its turn, asks for none.
class TreePaths {
public:
    using Join = std::function<std::string(const std::string&, std::string_view)>;
    explicit TreePaths(const SizedTree& tree) : tree_(tree) {}
    // The names of `entry` from the root down, each added to `root` by
    // `join`.
    std::string Of(uint32_t entry, std::string root, const Join& join);
    // "dir/sub/name", as the tree's own relative path.
    std::string Relative(uint32_t entry);

private:
    SizedTree tree_;
    std::vector<uint32_t> parents_; // of every entry, once a path was asked for
};

} // namespace vantrel
