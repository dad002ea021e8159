#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "disc/DiscImage.h"

namespace vantrel::cli {

// A disc is completed by writing at its start once its data is written: it
// goes to a regular file only, never to a device or a pipe.
inline constexpr const char* kRegularFileOnly = "a disc image is written to a regular file only";

// Refuses a disc that the file system holding `output` has no room for, with
// both sizes.
Status CheckDiscSpace(FileSystem& files, const std::string& output, const disc::DiscPlan& plan);

// True when `path` names a regular file, or nothing yet.
bool IsRegularOrMissing(const std::string& path);

// The files the build writes a disc through: every call goes to the
// platform's files, except that the image's file (made beside the chosen
// name) is a disc writer around a file written at offsets. The plan and the
// system area are set once the build knows its layout, before it creates
// the file.
class DiscBuildFiles : public FileSystem {
public:
    explicit DiscBuildFiles(FileSystem& files) : files_(files) {}

    void SetDisc(const disc::DiscPlan& plan, std::vector<uint8_t> systemArea)
    {
        plan_ = plan;
        systemArea_ = std::move(systemArea);
    }

    Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override { return files_.OpenRead(path); }
    // Refuses anything but a regular file.
    Result<std::unique_ptr<OutputFile>> Create(const std::string& path) override;
    Result<std::unique_ptr<OutputFile>> CreateBeside(const std::string& target, std::string& tempPath) override;
    Status Replace(const std::string& from, const std::string& to) override { return files_.Replace(from, to); }
    std::optional<FileIdentity> Identity(const std::string& path) override { return files_.Identity(path); }
    std::string ParentDirectory(const std::string& path) override { return files_.ParentDirectory(path); }
    PathKind Kind(const std::string& path) override { return files_.Kind(path); }
    std::optional<uint64_t> FreeSpace(const std::string& directory) override { return files_.FreeSpace(directory); }
    bool Remove(const std::string& path) override { return files_.Remove(path); }

private:
    FileSystem& files_;
    std::optional<disc::DiscPlan> plan_;
    std::vector<uint8_t> systemArea_;
};

} // namespace vantrel::cli
