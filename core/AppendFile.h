#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "FileSystem.h"

namespace vantrel {

// What AppendFile needs besides its arguments: where files come from, where
// the image goes, and the one copy buffer of the build (allocated once).
struct CopyContext {
    FileSystem* files = nullptr;
    OutputFile* out = nullptr;
    std::string outPath;          // for messages about the image
    std::vector<uint8_t>* buffer = nullptr;
};

enum class AppendStatus { Ok, CannotOpen, ReadFailed, SourceShort, WriteFailed };

// Appends exactly `length` bytes to the image: the file's first bytes, then
// zeros where the file ends early. A nonzero `required` is the file's length
// as measured before writing began: exactly that many bytes are read, and a
// file that has shrunk since is reported, not silently padded.
AppendStatus AppendFile(CopyContext& copy, const std::string& path, uint64_t length,
                        uint64_t required = 0);

// Appends `length` zero bytes.
bool AppendZeros(CopyContext& copy, uint64_t length);

// The message for a failed append, naming the file or the image.
std::string AppendFailureMessage(const CopyContext& copy, AppendStatus status,
                                 const std::string& path);

} // namespace vantrel
