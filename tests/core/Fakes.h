#pragma once
// In-memory stand-ins for the platform and the user: a file system, a
// directory listing given as a script, and a host that records every
// message, question and progress call and answers from a script.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/ByteOrder.h"
#include "core/build/BuildHost.h"
#include "core/build/BuildOperation.h"
#include "core/system/DirectoryLister.h"
#include "core/system/FileSystem.h"

namespace vantrel::testing {

class FakeFileSystem : public FileSystem {
public:
    struct File {
        std::vector<uint8_t> bytes;
        uint64_t id = 0;
        bool regular = true;
        bool readFails = false;
    };

    std::map<std::string, File> files;
    std::vector<std::string> opened; // every OpenRead, in order
    bool createFails = false;
    std::optional<uint64_t> freeSpace;              // unknown unless set
    uint64_t writeFailsAfter = UINT64_MAX;          // bytes the image may take before writes fail
    std::map<std::string, uint64_t> directoryIds;   // identities of directories, by path
    std::function<void(const std::string&)> onOpen; // to change the tree mid-build

    void Add(const std::string& path, std::vector<uint8_t> bytes) { files[path] = File{std::move(bytes), nextId_++}; }
    void Add(const std::string& path, size_t size, uint8_t fill) { Add(path, std::vector<uint8_t>(size, fill)); }
    const std::vector<uint8_t>& Bytes(const std::string& path) { return files.at(path).bytes; }
    bool Exists(const std::string& path) const { return files.count(path) != 0; }

    Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> Create(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> CreateBeside(const std::string& target, std::string& tempPath) override;
    Status Replace(const std::string& from, const std::string& to) override;
    std::optional<FileIdentity> Identity(const std::string& path) override;
    std::string ParentDirectory(const std::string& path) override;
    PathKind Kind(const std::string& path) override;
    std::optional<uint64_t> FreeSpace(const std::string&) override { return freeSpace; }
    Status Remove(const std::string& path) override;
    Result<std::unique_ptr<UpdateFile>> OpenForUpdate(const std::string& path) override;
    Result<std::unique_ptr<UpdateFile>> CreateNew(const std::string& path) override;
    std::string Beside(const std::string& path, const std::string& suffix) override;

private:
    uint64_t nextId_ = 1000;
};

// A listing given per directory as text: "name" for a file of 0 bytes,
// "name:123" for a file of 123 bytes, "name/" for a directory. Paths are
// joined with a backslash.
class ScriptedLister : public DirectoryLister {
public:
    std::map<std::string, std::vector<std::string>> dirs;
    std::map<std::string, uint64_t> ids; // directory identity overrides (for loops)
    std::vector<std::string> listed;     // every Open, in order
    std::function<bool(const std::string&, DirectoryEntry&, size_t)> generate; // for huge trees
    bool leavesUnmeasured = false;  // OpenUnmeasured gives files no size, as a platform may
    std::set<std::string> changing; // directories whose listings find them changed at their end

    Result<std::unique_ptr<DirectoryListing>> Open(const std::string& directory) override;
    Result<std::unique_ptr<DirectoryListing>> OpenUnmeasured(const std::string& directory) override;
    std::optional<FileIdentity> Identity(const std::string& directory) override;
    std::string Join(const std::string& directory, const std::string& name) override;
    uint64_t IdOf(const std::string& path) const;
};

class ScriptedHost : public BuildHost {
public:
    // "message: ...", "ask: ...", "output?", "progress ...", "pos N", "close", "poll", "copying"
    std::vector<std::string> log;
    std::vector<MessageKind> kinds; // of every message, in order
    bool answerYes = true;
    std::optional<std::string> output = std::string("out.img");
    int cancelAtPoll = -1; // the poll (counted from 1) that answers Cancel
    int polls = 0;

    void ShowMessage(MessageKind kind, const std::string& text) override
    {
        log.push_back("message: " + text);
        kinds.push_back(kind);
    }
    bool AskYesNo(const std::string& text) override
    {
        log.push_back("ask: " + text);
        return answerYes;
    }
    std::optional<std::string> ChooseOutput() override
    {
        log.push_back("output?");
        return output;
    }
    void OpenProgress(uint32_t count, uint64_t, const std::string& status) override
    {
        log.push_back("progress 0.." + std::to_string(count) + " " + status);
    }
    void SetProgressPos(int32_t pos) override { log.push_back("pos " + std::to_string(pos)); }
    void CloseProgress() override { log.push_back("close"); }
    Status Poll() override
    {
        ++polls;
        log.push_back("poll");
        if (polls == cancelAtPoll)
            return Cancelled();
        return {};
    }
    void Copying() override { log.push_back("copying"); }

    std::vector<std::string> Messages() const;
};

// An apploader of `size` bytes the console can load: its header (entry point
// at its load address, its code all but the header), then `fill`.
inline std::vector<uint8_t> LoadableApploader(size_t size, uint8_t fill)
{
    std::vector<uint8_t> bytes(size, fill);
    std::fill(bytes.begin(), bytes.begin() + 0x20, 0);
    PutBE32(&bytes[0x10], 0x81200000);
    PutBE32(&bytes[0x14], static_cast<uint32_t>(size - 0x20));
    return bytes;
}

// A main.dol of `size` bytes the console can load: its header (one text
// section of all but the header, loaded and entered at 0x80004000), then
// `fill`.
inline std::vector<uint8_t> LoadableDol(size_t size, uint8_t fill)
{
    std::vector<uint8_t> bytes(size, fill);
    std::fill(bytes.begin(), bytes.begin() + 0x100, 0);
    PutBE32(&bytes[0x00], 0x100);
    PutBE32(&bytes[0x48], 0x80004000);
    PutBE32(&bytes[0x90], static_cast<uint32_t>(size - 0x100));
    PutBE32(&bytes[0xE0], 0x80004000);
    return bytes;
}

// A build in memory: the inputs under their usual names (the source
// directory "S"), the user's answers, and the image the build wrote.
struct BuildFixture {
    FakeFileSystem files;
    ScriptedLister lister;
    ScriptedHost host;
    BuildInputs inputs{"partition.bin", "main.dol", "apploader.img", "S", "bi2.bin", "boot.bin"};

    BuildResult Run() { return RunBuild(inputs, BuildEnvironment{host, files, lister}); }
    const std::vector<uint8_t>& Image() { return files.Bytes("out.img"); }
    uint32_t At(uint64_t offset) { return GetBE32(&Image()[offset]); }
};

// Whether `length` bytes of `bytes` from `at` are all `value` (false when
// they lie past its end).
inline bool AllBytes(const std::vector<uint8_t>& bytes, uint64_t at, uint64_t length, uint8_t value)
{
    if (at > bytes.size() || length > bytes.size() - at)
        return false;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + length), [=](uint8_t b) { return b == value; });
}

// Whether `bytes` holds `expected` at `at`.
inline bool SameBytes(const std::vector<uint8_t>& bytes, uint64_t at, const std::vector<uint8_t>& expected)
{
    return at <= bytes.size() && expected.size() <= bytes.size() - at &&
           std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace vantrel::testing
