/*
 * Builds the FST and name table of the image's own tree with given paths replaced, added or
 * removed from a folder. A Builder loads the image's table into a vector of nodes whose children
 * form linked lists, applies each path with Take, then Write walks the nodes depth first to emit
 * entries, NUL-terminated names and one source per entry in the same order. Names are views into
 * the image's table or the builder's own store, so the image table must outlive the builder.
 * MakeOnlyTree runs these steps in that order and stops at the first refused path.
 */
#include "core/update/OnlyTree.h"

#include <cstring>
#include <deque>
#include <string_view>

#include "core/format/Field.h"
#include "core/format/Fst.h"
#include "core/messages/Messages.h"

namespace vantrel::update {

using namespace format;

namespace {

// Marks no node: an empty child list, the end of a list, a missing child, or a file with no folder
// source.
constexpr uint32_t kNoNode = UINT32_MAX;

// An entry of the tree being changed; its children are a list through
// `next`.
struct Node {
    std::string_view name; // the image's, or one the builder holds
    uint64_t size = 0;
    uint64_t imageOffset = 0;      // where the image held the data
    uint32_t folderPath = kNoNode; // or the folder's file that holds it
    // `last` makes appending a child constant time while first and next keep the image's order, so
    // new children land after the old ones.
    uint32_t first = kNoNode, last = kNoNode, next = kNoNode;
    bool directory = false;
    // A removed file stays in nodes_, but Child and Write pass over it.
    bool removed = false;
};

Node Directory(std::string_view name)
{
    Node node;
    node.name = name;
    node.directory = true;
    return node;
}

Node File(std::string_view name, uint64_t size)
{
    Node node;
    node.name = name;
    node.size = size;
    return node;
}

class Builder {
public:
    Builder(FileSystem& files, DirectoryLister& lister, const std::string& filesDir)
        : files_(files), lister_(lister), filesDir_(filesDir)
    {}

    // `image` must outlive the builder: its names are not copied.
    void Load(const FstTable& image);
    Status Take(const std::string& path, OnlyTree& tree);
    Result<OnlyTree> Write(OnlyTree tree) const;

private:
    // A linear scan of the children that skips removed ones, so a path removed and then taken
    // again gets a new node.
    uint32_t Child(uint32_t parent, std::string_view name) const
    {
        for (uint32_t c = nodes_[parent].first; c != kNoNode; c = nodes_[c].next) {
            if (nodes_[c].name == name && !nodes_[c].removed)
                return c;
        }
        return kNoNode;
    }
    uint32_t Add(uint32_t parent, Node node)
    {
        const auto index = static_cast<uint32_t>(nodes_.size());
        // The parent is looked up only after push_back, since growing nodes_ may move every node
        // and a reference taken earlier would dangle.
        nodes_.push_back(node);
        Node& dir = nodes_[parent];
        (dir.last == kNoNode ? dir.first : nodes_[dir.last].next) = index;
        dir.last = index;
        return index;
    }
    std::string_view Held(std::string name)
    {
        // A deque keeps each string in place as more are added, so the returned view stays valid
        // while the builder lives.
        added_.push_back(std::move(name));
        return added_.back();
    }

    FileSystem& files_;
    DirectoryLister& lister_;
    std::string filesDir_;
    std::vector<Node> nodes_;
    std::deque<std::string> added_;     // the names the update adds
    // A node's folderPath indexes this.
    std::vector<std::string> folderOf_; // the folder's files taken
};

void Builder::Load(const FstTable& image)
{
    nodes_.reserve(image.Count());
    // Node 0 is the root, as entry 0 is in the FST.
    nodes_.assign(1, Directory(""));
    // nodeOf maps each FST index to its node and is filled in index order, so each entry's parent
    // must come before it.
    std::vector<uint32_t> nodeOf(image.Count(), 0);
    for (uint32_t i = 1; i < image.Count(); ++i) {
        const TableEntry e = image.Entry(i);
        Node node = e.IsDirectory() ? Directory(e.name) : File(e.name, e.size);
        if (!e.IsDirectory())
            node.imageOffset = UnpackOffset(e.dataOffset);
        nodeOf[i] = Add(nodeOf[e.parent], node);
    }
}

Status Builder::Take(const std::string& path, OnlyTree& tree)
{
    std::vector<std::string> parts;
    // Splits on '/', keeping empty parts: "a//b" gives a, an empty part and b, and NameProblem
    // below refuses the empty one.
    for (size_t from = 0; from <= path.size();) {
        const size_t slash = std::min(path.find('/', from), path.size());
        parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    std::string onDisk = filesDir_;
    for (const std::string& part : parts) {
        // Every part is checked before any node changes, so a refused name leaves the tree as it
        // was.
        if (const std::optional<std::string> problem = fst::NameProblem(part))
            return Fail(FailureKind::Refused, "the path " + path + " " + *problem);
        onDisk = lister_.Join(onDisk, part);
    }
    // Missing on disk means the path is to leave the image; Other is refused.
    const PathKind kind = files_.Kind(onDisk);
    if (kind == PathKind::Other)
        return Fail(FailureKind::Refused, onDisk + " is not a regular file");
    uint32_t at = 0;
    // All parts but the last are directories: existing ones are followed, and missing ones are
    // made only when a file is added, since a removal needs the path to exist.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        uint32_t next = Child(at, parts[i]);
        if (next != kNoNode && !nodes_[next].directory)
            return Fail(FailureKind::Refused,
                        "the image holds " + parts[i] + " of " + path + " as a file, not a directory");
        if (next == kNoNode) {
            if (kind == PathKind::Missing)
                return Fail(FailureKind::Refused, path + " is in neither the image nor " + onDisk);
            next = Add(at, Directory(Held(parts[i])));
        }
        at = next;
    }
    const uint32_t node = Child(at, parts.back());
    if (node != kNoNode && nodes_[node].directory)
        return Fail(FailureKind::Refused, path + " is a directory of the image, not a file");
    if (kind == PathKind::Missing) {
        if (node == kNoNode)
            return Fail(FailureKind::Refused, path + " is in neither the image nor " + onDisk);
        nodes_[node].removed = true;
        tree.removed.push_back(path);
        return {};
    }
    Result<std::unique_ptr<InputFile>> file = files_.OpenRead(onDisk);
    if (!file)
        return Fail(FailureKind::Unreadable, messages::UnableToOpen(onDisk, file.failure().text));
    Result<uint64_t> length = (*file)->Length();
    if (!length)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(onDisk, length.failure().text));
    if (*length > fst::kMaxFileSize)
        return Fail(FailureKind::Refused, messages::FileTooLarge(onDisk));
    // An existing file keeps its place in its directory and only changes size and source; a new
    // one goes after the old children.
    Node& taken = nodes_[node == kNoNode ? Add(at, File(Held(parts.back()), 0)) : node];
    taken.size = *length;
    // Taking the same path twice leaves the last folder file as its source.
    taken.folderPath = static_cast<uint32_t>(folderOf_.size());
    folderOf_.push_back(onDisk);
    tree.taken.push_back(path);
    return {};
}

Result<OnlyTree> Builder::Write(OnlyTree tree) const
{
    struct Frame {
        uint32_t entry, next; // the directory's entry, and its next child
    };
    // An explicit stack replaces recursion; each frame holds its directory's next child, so
    // entries come out in depth-first preorder.
    std::vector<Frame> stack{{0, nodes_[0].first}};
    std::vector<uint8_t>& fstBytes = tree.fst;
    std::vector<uint8_t>& names = tree.names;
    fstBytes.reserve(nodes_.size() * fst::kEntrySize);
    // Entry 0 is the root, zeros for now and filled in at the end; its source is pushed too, so
    // sources are indexed by entry.
    fstBytes.assign(fst::kEntrySize, 0);
    tree.sources.FromImage(0);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == kNoNode) {
            // Every entry below it is in: its nextIndex is the count.
            fst::Entry e = fst::EntryAt(fstBytes.data(), f.entry);
            e.SetNextIndex(static_cast<uint32_t>(fstBytes.size() / fst::kEntrySize));
            fst::StoreEntryAt(fstBytes.data(), f.entry, e);
            stack.pop_back();
            continue;
        }
        const Node& child = nodes_[f.next];
        f.next = child.next;
        // A removed file gets no entry, name or source.
        if (child.removed)
            continue;
        const uint64_t index = fstBytes.size() / fst::kEntrySize;
        if (index >= fst::kMaxEntries)
            return Fail(FailureKind::Refused, messages::TooManyEntries());
        // The name's offset is where it starts in the name table; each name ends with a NUL.
        const uint32_t nameOffset = static_cast<uint32_t>(names.size());
        names.insert(names.end(), child.name.begin(), child.name.end());
        names.push_back(0);
        fstBytes.resize(fstBytes.size() + fst::kEntrySize);
        // Sources are pushed in entry order, so entry i's source is the i-th.
        if (child.folderPath == kNoNode)
            tree.sources.FromImage(child.imageOffset);
        else
            tree.sources.FromFolder(folderOf_[child.folderPath]);
        const uint32_t parentEntry = f.entry;
        if (child.directory) {
            // A directory's nextIndex starts at 0 and is set when its frame is popped.
            fst::StoreEntryAt(fstBytes.data(), index, fst::Entry::Directory(nameOffset, parentEntry, 0));
            stack.push_back({static_cast<uint32_t>(index), child.first});
        } else {
            // The data offset stays 0 here for the planners to set.
            fst::StoreEntryAt(fstBytes.data(), index,
                              fst::Entry{fst::kFileType, nameOffset, 0, static_cast<uint32_t>(child.size)});
            // Each file adds its size rounded up to kSlotAlign; with an alignment of 32, a 5-byte
            // file adds 32.
            tree.dataSize += RoundUp(child.size, fst::kSlotAlign);
        }
    }
    if (names.size() > fst::kNameTableCapacity)
        return Fail(FailureKind::Refused, messages::NamesTooLong());
    tree.count = static_cast<uint32_t>(fstBytes.size() / fst::kEntrySize);
    // The root's type byte and entry count are written last, once the count is known.
    fstBytes[0] = fst::kDirectoryType;
    fst::kEntryCount.Put(fstBytes.data(), tree.count);
    // rawNamesSize leaves out the extra NUL added next.
    tree.rawNamesSize = names.size();
    // The planners read names by their offsets up to a NUL: one more keeps
    // the root's empty name inside.
    names.push_back(0);
    return tree;
}

} // namespace

Result<OnlyTree> MakeOnlyTree(const FstTable& image, const std::vector<std::string>& paths, const std::string& filesDir,
                              FileSystem& files, DirectoryLister& lister)
{
    Builder builder(files, lister, filesDir);
    // Load runs first so Take finds the image's entries; a refused path ends the run, and the
    // partly changed builder is dropped.
    builder.Load(image);
    OnlyTree tree;
    for (const std::string& path : paths) {
        if (Status taken = builder.Take(path, tree); !taken)
            return taken.TakeFailure();
    }
    return builder.Write(std::move(tree));
}

} // namespace vantrel::update
