#pragma once
#include "core/FileSystem.h"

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
    bool Remove(const std::string& path) override;
};

} // namespace vantrel
