#pragma once
#include "core/system/FileSystem.h"

namespace vantrel {

// Files through CreateFileA / ReadFile / WriteFile, identities from the volume
// serial number and file index, paths split on '\' and '/'.
class Win32FileSystem : public FileSystem {
public:
    Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> Create(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> CreateBeside(const std::string& target, std::string& tempPath) override;
    Status Replace(const std::string& from, const std::string& to) override;
    Status CheckReplaceable(const std::string& path) override;
    std::optional<FileIdentity> Identity(const std::string& path) override;
    std::string ParentDirectory(const std::string& path) override;
    PathKind Kind(const std::string& path) override;
    std::optional<uint64_t> FreeSpace(const std::string& directory) override;
    Status Remove(const std::string& path) override;
    Result<std::unique_ptr<UpdateFile>> OpenForUpdate(const std::string& path) override;
    Result<std::unique_ptr<UpdateFile>> CreateNew(const std::string& path) override;
    std::string Beside(const std::string& path, const std::string& suffix) override;

    // What a file written beside NAME is called: "~NAME.", the process id,
    // '-', a number, and this.
    static constexpr const char* kBesideSuffix = ".tmp";

private:
    // Whether `name` is one CreateBeside gives, after `prefix` ("~NAME.").
    static bool IsBesideName(const std::string& name, const std::string& prefix);
    // Removes the files that builds to this name left beside it when they
    // were killed: those no handle is open on any more. `stem` is the
    // directory with its separator, or empty.
    static void RemoveLeftovers(const std::string& stem, const std::string& prefix);
};

} // namespace vantrel
