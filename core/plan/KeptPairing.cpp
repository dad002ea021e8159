/*
 * Matches the tree's entries to the old FST's entries and derives the new FST's size, entry order
 * and name offsets from that match. PairWithOld walks paired directories from a stack, pairing
 * each one's children by name, and gives the `oldOf` vector the other three functions read.
 * OrderLikeOld builds the entry order from `oldOf`. NameOffsetsOf then takes that order and
 * overwrites `oldOf` in place with name offsets, so it comes last.
 */
#include "core/plan/KeptPairing.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/messages/Messages.h"

namespace vantrel::kept {

using namespace format;

Pairing PairWithOld(const SizedTree& tree, const OldTable& old, TreePaths& paths)
{
    Pairing result;
    std::vector<uint32_t>& oldOf = result.oldOf;
    oldOf.assign(tree.Count(), kNone);
    // The roots pair with each other and seed the stack of directories whose children are still to
    // be paired.
    oldOf[0] = 0;
    std::vector<std::pair<uint32_t, uint32_t>> directories{{0, 0}}; // tree, old
    std::vector<std::pair<std::string_view, uint32_t>> byName;
    // A kind mismatch is recorded and leaves the tree entry at kNone, so the old entry counts as
    // gone and the new one as new; only a directory paired with a directory is pushed and has its
    // children paired.
    const auto pair = [&](uint32_t o, uint32_t s) {
        const bool directory = tree.At(s).IsDirectory();
        if (directory != old.At(o).IsDirectory()) {
            result.kindChanges.push_back({paths.Relative(s), directory});
            return;
        }
        oldOf[s] = o;
        if (directory)
            directories.emplace_back(s, o);
    };
    // An old name holds no NUL: the comparison stops at the end of either.
    const auto sameName = [&](uint32_t o, uint32_t s) {
        const std::string_view oldName = old.Name(o);
        const char* name = tree.NameAt(s);
        // The trailing check rejects a longer tree name: old "ab" against "abc" passes strncmp
        // over 2 bytes, but name[2] is 'c', so no match.
        return std::strncmp(name, oldName.data(), oldName.size()) == 0 && name[oldName.size()] == '\0';
    };
    while (!directories.empty()) {
        const auto [s, o] = directories.back();
        directories.pop_back();
        // A directory's NextIndex is the index just past its subtree, so children are reached by
        // NextSibling until it.
        const uint32_t oldEnd = old.At(o).NextIndex(), newEnd = tree.At(s).NextIndex();
        uint32_t oi = o + 1, si = s + 1;
        // In-step pairing stops at the first name that differs; `oi` and `si` then point at the
        // first unmatched children on each side.
        for (; oi < oldEnd && si < newEnd && sameName(oi, si); oi = old.NextSibling(oi), si = tree.NextSibling(si))
            pair(oi, si);
        // When either side has run out, the other side's remaining children have no partner to
        // look for.
        if (oi == oldEnd || si == newEnd)
            continue;
        byName.clear();
        // Only the old children left unmatched are indexed, so an entry already paired in step
        // cannot be paired again.
        for (; oi < oldEnd; oi = old.NextSibling(oi))
            byName.emplace_back(old.Name(oi), oi);
        std::sort(byName.begin(), byName.end());
        for (; si < newEnd; si = tree.NextSibling(si)) {
            const std::string_view name = tree.Name(si);
            // A pair with index 0 sorts before every entry of the same name, so lower_bound lands
            // on the first of them.
            const auto found = std::lower_bound(byName.begin(), byName.end(), std::pair(name, uint32_t{0}));
            if (found != byName.end() && found->first == name)
                pair(found->second, si);
        }
    }
    return result;
}

Result<uint64_t> KeptTableBytes(const SizedTree& tree, const std::vector<uint32_t>& oldOf, uint64_t oldNamesBytes)
{
    uint64_t newNames = 0;
    // Starts at 1 because the root has no name; each new name costs its length plus a NUL, so
    // "abc" adds 4 bytes.
    for (uint32_t s = 1; s < tree.Count(); ++s) {
        if (oldOf[s] == kNone)
            newNames += tree.Name(s).size() + 1;
    }
    const uint64_t bytes =
        RoundUp(uint64_t{tree.Count()} * fst::kEntrySize + oldNamesBytes + newNames, fst::kSlotAlign);
    if (bytes > fst::kMaxSize)
        return Fail(FailureKind::Refused, messages::NamesTooLong());
    // Within the capacity, every name's offset fits its 24 bits.
    static_assert(fst::kMaxSize <= fst::kMaxNameOffset);
    return bytes;
}

// Builds a preorder walk with an explicit stack: each directory's paired children come first,
// sorted by old index, then its unpaired ones in tree order. Each subtree stays contiguous and
// keeps its entry count, which KeptTable relies on for directory ends.
std::vector<uint32_t> OrderLikeOld(const SizedTree& tree, const std::vector<uint32_t>& oldOf)
{
    std::vector<uint32_t> order;
    order.reserve(tree.Count());
    order.push_back(0);
    // The children of a directory in their new order, and how many of them
    // are in the FST already.
    struct Frame {
        std::vector<uint32_t> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto open = [&](uint32_t s) {
        Frame f;
        const uint32_t end = tree.At(s).NextIndex();
        for (uint32_t c = s + 1; c < end; c = tree.NextSibling(c)) {
            if (oldOf[c] != kNone)
                f.children.push_back(c);
        }
        // Listings usually give the old order.
        const auto oldFirst = [&](uint32_t a, uint32_t b) { return oldOf[a] < oldOf[b]; };
        // The sort is skipped when the listing already gives the old order.
        if (!std::is_sorted(f.children.begin(), f.children.end(), oldFirst))
            std::sort(f.children.begin(), f.children.end(), oldFirst);
        for (uint32_t c = s + 1; c < end; c = tree.NextSibling(c)) {
            if (oldOf[c] == kNone)
                f.children.push_back(c);
        }
        stack.push_back(std::move(f));
    };
    open(0);
    while (!stack.empty()) {
        // `f` is not used after open() runs, since pushing a frame may reallocate the stack and
        // leave `f` dangling.
        Frame& f = stack.back();
        if (f.next == f.children.size()) {
            stack.pop_back();
            continue;
        }
        const uint32_t child = f.children[f.next++];
        // A child is emitted before open() queues its own children, which gives the preorder.
        order.push_back(child);
        if (tree.At(child).IsDirectory())
            open(child);
    }
    return order;
}

// Walks `order`: a paired entry's slot takes its old entry's nameOffset, an unpaired one the next
// free offset behind the old table. With 40 old name bytes and new names "a" then "bc", they get
// 40 and 42.
NameOffsets NameOffsetsOf(OldTable old, const SizedTree& tree, std::vector<uint32_t> oldOf,
                          const std::vector<uint32_t>& order)
{
    // The root is paired with old entry 0, so it too ends up with the old root's offset.
    NameOffsets result{std::move(oldOf), old.At(0).ParentIndex()};
    uint64_t newName = old.NamesBytes();
    for (const uint32_t s : order) {
        uint32_t& at = result.of[s];
        if (at != kNone) {
            at = old.At(at).nameOffset;
        } else {
            at = static_cast<uint32_t>(newName);
            newName += tree.Name(s).size() + 1;
        }
    }
    return result;
}

} // namespace vantrel::kept
