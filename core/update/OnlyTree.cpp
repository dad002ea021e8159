#include "core/update/OnlyTree.h"

#include <cstring>

#include "core/format/Field.h"
#include "core/format/Fst.h"
#include "core/messages/Messages.h"

namespace vantrel::update {

using namespace format;

namespace {

constexpr uint32_t kNoNode = UINT32_MAX;

struct Node {
    std::string name;
    bool directory = false;
    uint64_t size = 0;
    FileSource source;
    bool removed = false;
    std::vector<uint32_t> children;
};

Node Directory(std::string name)
{
    Node node;
    node.name = std::move(name);
    node.directory = true;
    return node;
}

Node File(std::string name, uint64_t size, FileSource source)
{
    Node node;
    node.name = std::move(name);
    node.size = size;
    node.source = std::move(source);
    return node;
}

class Builder {
public:
    Builder(FileSystem& files, DirectoryLister& lister, const std::string& filesDir)
        : files_(files), lister_(lister), filesDir_(filesDir)
    {}

    void Load(const FstTable& image);
    Status Take(const std::string& path, OnlyTree& tree);
    Result<OnlyTree> Write(OnlyTree tree) const;

private:
    uint32_t Child(uint32_t parent, const std::string& name) const
    {
        for (const uint32_t c : nodes_[parent].children) {
            if (nodes_[c].name == name && !nodes_[c].removed)
                return c;
        }
        return kNoNode;
    }
    uint32_t Add(uint32_t parent, Node node)
    {
        nodes_.push_back(std::move(node));
        nodes_[parent].children.push_back(static_cast<uint32_t>(nodes_.size() - 1));
        return static_cast<uint32_t>(nodes_.size() - 1);
    }

    FileSystem& files_;
    DirectoryLister& lister_;
    std::string filesDir_;
    std::vector<Node> nodes_;
};

void Builder::Load(const FstTable& image)
{
    nodes_.assign(1, Directory(""));
    std::vector<uint32_t> nodeOf(image.Count(), 0);
    for (uint32_t i = 1; i < image.Count(); ++i) {
        const TableEntry e = image.Entry(i);
        Node node = e.IsDirectory() ? Directory(std::string(e.name))
                                    : File(std::string(e.name), e.size, FileSource{"", UnpackOffset(e.dataOffset)});
        nodeOf[i] = Add(nodeOf[e.parent], std::move(node));
    }
}

Status Builder::Take(const std::string& path, OnlyTree& tree)
{
    std::vector<std::string> parts;
    for (size_t from = 0; from <= path.size();) {
        const size_t slash = std::min(path.find('/', from), path.size());
        parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    std::string onDisk = filesDir_;
    for (const std::string& part : parts) {
        if (const std::optional<std::string> problem = fst::NameProblem(part))
            return Fail(FailureKind::Refused, "the path " + path + " " + *problem);
        onDisk = lister_.Join(onDisk, part);
    }
    const PathKind kind = files_.Kind(onDisk);
    if (kind == PathKind::Other)
        return Fail(FailureKind::Refused, onDisk + " is not a regular file");
    uint32_t at = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        uint32_t next = Child(at, parts[i]);
        if (next != kNoNode && !nodes_[next].directory)
            return Fail(FailureKind::Refused,
                        "the image holds " + parts[i] + " of " + path + " as a file, not a directory");
        if (next == kNoNode) {
            if (kind == PathKind::Missing)
                return Fail(FailureKind::Refused, path + " is in neither the image nor " + onDisk);
            next = Add(at, Directory(parts[i]));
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
    Node taken = File(parts.back(), *length, FileSource{onDisk, 0});
    if (node == kNoNode)
        Add(at, std::move(taken));
    else
        nodes_[node] = std::move(taken);
    tree.taken.push_back(path);
    return {};
}

Result<OnlyTree> Builder::Write(OnlyTree tree) const
{
    struct Frame {
        uint32_t node, entry;
        size_t next = 0;
    };
    std::vector<Frame> stack{{0, 0}};
    std::vector<uint8_t>& fstBytes = tree.fst;
    std::string names;
    fstBytes.assign(fst::kEntrySize, 0);
    tree.sources.assign(1, FileSource{});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Node& dir = nodes_[f.node];
        if (f.next == dir.children.size()) {
            // Every entry below it is in: its nextIndex is the count.
            fst::Entry e = fst::EntryAt(fstBytes.data(), f.entry);
            e.SetNextIndex(static_cast<uint32_t>(fstBytes.size() / fst::kEntrySize));
            fst::StoreEntryAt(fstBytes.data(), f.entry, e);
            stack.pop_back();
            continue;
        }
        const Node& child = nodes_[dir.children[f.next++]];
        if (child.removed)
            continue;
        const uint64_t index = fstBytes.size() / fst::kEntrySize;
        if (index >= fst::kMaxEntries)
            return Fail(FailureKind::Refused, messages::TooManyEntries());
        const uint32_t nameOffset = static_cast<uint32_t>(names.size());
        names += child.name;
        names += '\0';
        fstBytes.resize(fstBytes.size() + fst::kEntrySize);
        tree.sources.push_back(child.source);
        const uint32_t parentEntry = f.entry;
        if (child.directory) {
            fst::StoreEntryAt(fstBytes.data(), index, fst::Entry::Directory(nameOffset, parentEntry, 0));
            stack.push_back({static_cast<uint32_t>(&child - nodes_.data()), static_cast<uint32_t>(index)});
        } else {
            fst::StoreEntryAt(fstBytes.data(), index,
                              fst::Entry{fst::kFileType, nameOffset, 0, static_cast<uint32_t>(child.size)});
            tree.dataSize += RoundUp(child.size, fst::kSlotAlign);
        }
    }
    if (names.size() > fst::kNameTableCapacity)
        return Fail(FailureKind::Refused, messages::NamesTooLong());
    tree.count = static_cast<uint32_t>(fstBytes.size() / fst::kEntrySize);
    fstBytes[0] = fst::kDirectoryType;
    fst::kEntryCount.Put(fstBytes.data(), tree.count);
    tree.rawNamesSize = names.size();
    // The planners read names by their offsets up to a NUL: one more keeps
    // the root's empty name inside.
    tree.names.assign(names.begin(), names.end());
    tree.names.push_back(0);
    return tree;
}

} // namespace

Result<OnlyTree> MakeOnlyTree(const FstTable& image, const std::vector<std::string>& paths, const std::string& filesDir,
                              FileSystem& files, DirectoryLister& lister)
{
    Builder builder(files, lister, filesDir);
    builder.Load(image);
    OnlyTree tree;
    for (const std::string& path : paths) {
        if (Status taken = builder.Take(path, tree); !taken)
            return taken.TakeFailure();
    }
    return builder.Write(std::move(tree));
}

} // namespace vantrel::update
