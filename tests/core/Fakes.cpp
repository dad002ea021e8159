/*
 * In-memory implementations of the file system and directory lister interfaces, for tests.
 * FakeFileSystem keeps every file as a File in its path-keyed map. The readers, writers and
 * updaters it hands out hold references into those entries, so they see and make changes in place
 * and must not outlive the entry. ScriptedLister builds listings from per-directory text specs or
 * from a generator function, and records each directory it opens. ScriptedHost::Messages pulls the
 * shown messages back out of the host's log.
 */
#include "Fakes.h"

#include <algorithm>

#include "core/base/PathJoin.h"
#include "core/messages/Messages.h"

namespace vantrel::testing {

namespace {

// Reads a File's bytes from a position that starts at 0, failing every read while the File's
// readFails flag is set.
class FakeInput : public InputFile {
public:
    explicit FakeInput(const FakeFileSystem::File& file) : file_(file) {}
    Result<size_t> Read(uint8_t* buffer, size_t capacity) override
    {
        if (file_.readFails)
            return Fail(FailureKind::Unreadable, "Input/output error");
        // At most the bytes left: for a 5-byte file at position 3, a 64-byte read gets 2 and moves
        // to 5, and the next read gets 0, which marks the end.
        const size_t got = std::min(capacity, file_.bytes.size() - pos_);
        if (got != 0) // an empty file's bytes may be no memory at all
            std::memcpy(buffer, file_.bytes.data() + pos_, got);
        pos_ += got;
        return got;
    }
    Result<uint64_t> Length() override { return uint64_t{file_.bytes.size()}; }
    // An offset past the end is clamped to the size, so the read returns 0 bytes; the position
    // moves, so a later Read continues from here.
    Result<size_t> ReadAt(uint64_t offset, uint8_t* buffer, size_t capacity) override
    {
        pos_ = static_cast<size_t>(std::min<uint64_t>(offset, file_.bytes.size()));
        return Read(buffer, capacity);
    }

private:
    // A reference into the file system's map, so a readFails or bytes change made after opening
    // takes effect on the next read.
    const FakeFileSystem::File& file_;
    size_t pos_ = 0;
};

// Appends to a File's bytes until their total would pass failAfter. With failAfter 10 and 8 bytes
// written, a 4-byte write fails and appends none of its bytes.
class FakeOutput : public OutputFile {
public:
    FakeOutput(std::vector<uint8_t>& bytes, uint64_t failAfter) : bytes_(bytes), failAfter_(failAfter) {}
    Status Write(const uint8_t* data, size_t size) override
    {
        // failed_ is sticky: after one refused write, every later write fails, even one that would
        // fit.
        if (failed_ || bytes_.size() + size > failAfter_) {
            failed_ = true;
            return Fail(FailureKind::Unwritable, "No space left on device");
        }
        bytes_.insert(bytes_.end(), data, data + size);
        return {};
    }
    Status Flush() override { return {}; }
    // Close reports an earlier write failure again, so a caller that only checks Close still sees
    // it.
    Status Close() override
    {
        if (failed_)
            return Fail(FailureKind::Unwritable, "No space left on device");
        return {};
    }

private:
    std::vector<uint8_t>& bytes_;
    uint64_t failAfter_;
    bool failed_ = false;
};

class FakeUpdate : public UpdateFile {
public:
    explicit FakeUpdate(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    Result<uint64_t> Size() override { return uint64_t{bytes_.size()}; }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        // Tested in two steps so offset + size cannot wrap: with 16 bytes, offset 12 and size 8
        // fails as "it ends before 20".
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            return Fail(FailureKind::Corrupt, "it ends before " + std::to_string(offset + size));
        std::memcpy(buffer, bytes_.data() + offset, size);
        return {};
    }
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override
    {
        // A write past the end grows the bytes first; resize fills any gap between the old end and
        // offset with zeros.
        if (offset + size > bytes_.size())
            bytes_.resize(static_cast<size_t>(offset + size));
        std::memcpy(bytes_.data() + offset, data, size);
        return {};
    }
    Status SetSize(uint64_t size) override
    {
        bytes_.resize(static_cast<size_t>(size));
        return {};
    }
    Status Sync() override { return {}; }

private:
    std::vector<uint8_t>& bytes_;
};

// Hands out prepared entries in order, then End; Unchanged reports a directory scripted as
// changing as changed.
class VectorListing : public DirectoryListing {
public:
    VectorListing(std::vector<DirectoryEntry> entries, bool changing = false)
        : entries_(std::move(entries)), changing_(changing)
    {}
    Result<Listed> Next(DirectoryEntry& entry) override
    {
        if (next_ == entries_.size())
            return Listed::End;
        entry = entries_[next_++];
        return Listed::Entry;
    }
    bool Unchanged() override { return !changing_; }

private:
    std::vector<DirectoryEntry> entries_;
    bool changing_;
    size_t next_ = 0;
};

// Asks the generator for entry 0, 1, 2 and so on, ending at the first index it answers false for.
class GeneratedListing : public DirectoryListing {
public:
    GeneratedListing(std::function<bool(const std::string&, DirectoryEntry&, size_t)> generate, std::string dir)
        : generate_(std::move(generate)), dir_(std::move(dir))
    {}
    Result<Listed> Next(DirectoryEntry& entry) override
    {
        return generate_(dir_, entry, next_++) ? Listed::Entry : Listed::End;
    }

private:
    std::function<bool(const std::string&, DirectoryEntry&, size_t)> generate_;
    std::string dir_;
    size_t next_ = 0;
};

} // namespace

// The path is recorded and onOpen runs before the lookup, so failed opens are listed too and
// onOpen may add or remove the very file being opened.
Result<std::unique_ptr<InputFile>> FakeFileSystem::OpenRead(const std::string& path)
{
    opened.push_back(path);
    if (onOpen)
        onOpen(path);
    auto it = files.find(path);
    if (it == files.end())
        return Fail(FailureKind::Unreadable, "No such file");
    return std::unique_ptr<InputFile>(std::make_unique<FakeInput>(it->second));
}

Result<std::unique_ptr<OutputFile>> FakeFileSystem::Create(const std::string& path)
{
    if (createFails)
        return Fail(FailureKind::Unwritable, "Read-only file system");
    // operator[] creates a missing entry or empties an existing one; an existing file keeps its
    // id, a new one takes the next.
    File& file = files[path];
    file.bytes.clear();
    if (!file.id)
        file.id = nextId_++;
    return std::unique_ptr<OutputFile>(std::make_unique<FakeOutput>(file.bytes, writeFailsAfter));
}

Result<std::unique_ptr<OutputFile>> FakeFileSystem::CreateBeside(const std::string& target, std::string& tempPath)
{
    // "out.img" gives "out.img.part"; going through Create means createFails and writeFailsAfter
    // apply here too.
    tempPath = target + ".part";
    return Create(tempPath);
}

Status FakeFileSystem::Replace(const std::string& from, const std::string& to)
{
    auto it = files.find(from);
    if (it == files.end())
        return Fail(FailureKind::Unwritable, "No such file");
    // The File is moved out before erase destroys it; it keeps its id at `to`, replacing any file
    // already there.
    File moved = std::move(it->second);
    files.erase(it);
    files[to] = std::move(moved);
    return {};
}

Result<std::unique_ptr<UpdateFile>> FakeFileSystem::OpenForUpdate(const std::string& path)
{
    auto it = files.find(path);
    if (it == files.end())
        return Fail(FailureKind::Unwritable, "No such file");
    return std::unique_ptr<UpdateFile>(std::make_unique<FakeUpdate>(it->second.bytes));
}

Result<std::unique_ptr<UpdateFile>> FakeFileSystem::CreateNew(const std::string& path)
{
    // Refuses any existing path, so a new file always starts empty with a fresh id.
    if (files.count(path))
        return Fail(FailureKind::Unwritable, "File exists");
    File& file = files[path];
    file.id = nextId_++;
    return std::unique_ptr<UpdateFile>(std::make_unique<FakeUpdate>(file.bytes));
}

std::string FakeFileSystem::Beside(const std::string& path, const std::string& suffix)
{
    // The suffixed name gets a leading dot in the same directory: "a\\b.img" with ".x" gives
    // "a\\.b.img.x", and "b.img" gives ".b.img.x". Only a backslash counts as a separator.
    const size_t sep = path.find_last_of('\\');
    return sep == std::string::npos ? "." + path + suffix
                                    : path.substr(0, sep + 1) + "." + path.substr(sep + 1) + suffix;
}

std::optional<FileIdentity> FakeFileSystem::Identity(const std::string& path)
{
    // Files are looked up before directoryIds, and both report device 1.
    if (auto it = files.find(path); it != files.end())
        return FileIdentity{1, it->second.id};
    if (auto it = directoryIds.find(path); it != directoryIds.end())
        return FileIdentity{1, it->second};
    return std::nullopt;
}

std::string FakeFileSystem::ParentDirectory(const std::string& path)
{
    // "a\\b\\c" gives "a\\b"; a path without a backslash gives ".".
    const size_t sep = path.find_last_of('\\');
    return sep == std::string::npos ? "." : path.substr(0, sep);
}

PathKind FakeFileSystem::Kind(const std::string& path)
{
    auto it = files.find(path);
    // A path known only in directoryIds counts as Other, as does a file whose regular flag is
    // false.
    if (it == files.end())
        return directoryIds.count(path) ? PathKind::Other : PathKind::Missing;
    return it->second.regular ? PathKind::Regular : PathKind::Other;
}

Status FakeFileSystem::Remove(const std::string& path)
{
    // map::erase returns how many entries it removed: 1 when the path existed, 0 when it did not.
    if (files.erase(path) != 1)
        return Fail(FailureKind::Unwritable, "No such file");
    return {};
}

uint64_t ScriptedLister::IdOf(const std::string& path) const
{
    // An entry in ids wins, so two paths can be given one id; otherwise the path's hash is used.
    if (auto it = ids.find(path); it != ids.end())
        return it->second;
    return std::hash<std::string>{}(path);
}

// Each call is recorded first. A generator, when set, serves every directory and dirs is not
// consulted.
Result<std::unique_ptr<DirectoryListing>> ScriptedLister::Open(const std::string& directory)
{
    listed.push_back(directory);
    if (generate)
        return std::unique_ptr<DirectoryListing>(std::make_unique<GeneratedListing>(generate, directory));
    auto it = dirs.find(directory);
    if (it == dirs.end())
        return Fail(FailureKind::Unreadable, messages::CannotListDirectory(directory, "No such file or directory"));
    std::vector<DirectoryEntry> entries;
    // "d:8" gives a file "d" of 8 bytes, "sub/" a directory "sub" with an identity from its joined
    // path, and a bare name a file whose other fields keep DirectoryEntry's defaults.
    for (const std::string& spec : it->second) {
        DirectoryEntry e;
        if (!spec.empty() && spec.back() == '/') {
            e.name = spec.substr(0, spec.size() - 1);
            e.isDirectory = true;
            e.identity = FileIdentity{1, IdOf(Join(directory, e.name))};
        } else if (const size_t colon = spec.find(':'); colon != std::string::npos) {
            e.name = spec.substr(0, colon);
            e.size = std::stoull(spec.substr(colon + 1));
        } else {
            e.name = spec;
        }
        entries.push_back(e);
    }
    return std::unique_ptr<DirectoryListing>(
        std::make_unique<VectorListing>(std::move(entries), changing.count(directory) != 0));
}

Result<std::unique_ptr<DirectoryListing>> ScriptedLister::OpenUnmeasured(const std::string& directory)
{
    // Without leavesUnmeasured, with a generator, or for an unscripted directory this is the same
    // as Open, so a missing directory fails the same way.
    if (!leavesUnmeasured || generate || !dirs.count(directory))
        return Open(directory);
    Result<std::unique_ptr<DirectoryListing>> listing = Open(directory);
    std::vector<DirectoryEntry> entries;
    DirectoryEntry e;
    // Open cannot fail here because the directory is in dirs. Each file entry is copied with its
    // size zeroed and measured cleared; directories pass through unchanged.
    while (*(*listing)->Next(e) == Listed::Entry) {
        if (!e.isDirectory) {
            e.size = 0;
            e.measured = false;
        }
        entries.push_back(e);
    }
    return std::unique_ptr<DirectoryListing>(
        std::make_unique<VectorListing>(std::move(entries), changing.count(directory) != 0));
}

std::optional<FileIdentity> ScriptedLister::Identity(const std::string& directory)
{
    // With a generator, every directory has an identity.
    if (!generate && !dirs.count(directory))
        return std::nullopt;
    return FileIdentity{1, IdOf(directory)};
}

std::string ScriptedLister::Join(const std::string& directory, const std::string& name)
{
    return JoinPath(directory, name, '\\');
}

std::vector<std::string> ScriptedHost::Messages() const
{
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start, so only ShowMessage lines count; substr(9)
    // drops the 9-character "message: " prefix.
    for (const std::string& line : log)
        if (line.rfind("message: ", 0) == 0)
            out.push_back(line.substr(9));
    return out;
}

} // namespace vantrel::testing
