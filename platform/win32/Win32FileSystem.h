#pragma once
#include "core/FileSystem.h"

namespace vantrel {

// Files through CreateFileA / ReadFile / WriteFile, identities from the volume
// serial number and file index, paths split on '\' and '/'.
class Win32FileSystem : public FileSystem {
public:
    std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
    std::unique_ptr<OutputFile> Create(const std::string& path) override;
    std::optional<FileIdentity> Identity(const std::string& path) override;
    std::string ParentDirectory(const std::string& path) override;
    bool IsRegularFile(const std::string& path) override;
    bool Remove(const std::string& path) override;
};

} // namespace vantrel
