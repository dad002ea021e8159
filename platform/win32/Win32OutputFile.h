#pragma once
#include <memory>
#include <optional>

#include "Win32Handle.h"
#include "core/system/BufferedOutputFile.h"

namespace vantrel {

// A file open for writing by its handle, which it owns. A file on a disk can
// also be written at offsets (a whole disc): its first write at an offset
// marks it sparse (FSCTL_SET_SPARSE) where the file system keeps sparse
// files (NTFS, ReFS), so that the stretches never written (the gap in front
// of the partition, the padding of --pad) stay holes; elsewhere (FAT, exFAT)
// the system fills them with zeros and the file takes their room.
class Win32OutputFile : public BufferedOutputFile {
public:
    // `claim`, when given, is a second handle to the same file, held until
    // the object goes (after the file is closed and renamed): the claim of a
    // running writer, which keeps the file from being taken for a leftover.
    explicit Win32OutputFile(Win32Handle handle, Win32Handle claim = Win32Handle(INVALID_HANDLE_VALUE))
        : handle_(std::move(handle)), claim_(std::move(claim))
    {}

    bool Positional() const override;
    Status WriteAt(uint64_t offset, const uint8_t* data, size_t size) override;
    Status SetSize(uint64_t size) override;

protected:
    Status WriteRaw(const uint8_t* data, size_t size) override;
    Status CloseRaw() override;

private:
    // Runs `action` with the file pointer at `offset`, and puts the pointer
    // back where the stream's next bytes go.
    template <typename Action> Status AtOffset(uint64_t offset, Action action);
    void MarkSparse();

    Win32Handle handle_;
    Win32Handle claim_;
    mutable std::optional<bool> positional_;
    bool sparseTried_ = false;
};

// The process's standard output as it stands (a console, a pipe, or a file
// written from where its position is), on a handle of its own.
Result<std::unique_ptr<OutputFile>> CreateStandardOutput();

} // namespace vantrel
