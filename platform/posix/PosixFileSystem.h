#pragma once
#include "core/system/FileSystem.h"

namespace vantrel {

class PosixFileSystem : public FileSystem {
public:
    Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> Create(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> CreateBeside(const std::string& target, std::string& tempPath) override;
    Status Replace(const std::string& from, const std::string& to) override;
    std::optional<FileIdentity> Identity(const std::string& path) override;
    std::string ParentDirectory(const std::string& path) override;
    PathKind Kind(const std::string& path) override;
    std::optional<uint64_t> FreeSpace(const std::string& directory) override;
    Status Remove(const std::string& path) override;
    Result<std::unique_ptr<UpdateFile>> OpenForUpdate(const std::string& path) override;
    Result<std::unique_ptr<UpdateFile>> CreateNew(const std::string& path) override;
    std::string Beside(const std::string& path, const std::string& suffix) override;
    Status SyncDirectory(const std::string& directory) override;

    // What a file written beside NAME is called: ".NAME.vantrel-" and six
    // characters of its own.
    static constexpr const char* kBesideMark = ".vantrel-";

private:
    // Removes the files that builds to this name left beside it when they
    // were killed: those whose writer holds no claim on them any more.
    static void RemoveLeftovers(const std::string& directory, const std::string& prefix);
};

} // namespace vantrel
