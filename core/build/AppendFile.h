#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/build/BuildHost.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// What AppendFile needs besides its arguments: where files come from, where
// the image goes, and the one copy buffer of the build (allocated once).
struct CopyContext {
    FileSystem* files = nullptr;
    OutputFile* out = nullptr;
    std::string outPath; // for messages about the image
    std::vector<uint8_t>* buffer = nullptr;
    const char* what = "partition file"; // what messages call the image
    BuildHost* host = nullptr;           // told while a file is copied (BuildHost::Copying), when set
};

// What AppendFile knows of the file's length.
enum class Measured {
    No,      // nothing: the file's first bytes, then zeros where it ends early
    Shorter, // `required` bytes were measured: a file that has shrunk since is reported
    Exactly, // so was it, and a file that has grown since is reported as well
};

// Appends exactly `length` bytes to the image: the file's first bytes, then
// zeros up to `length`. With a measured length `required`, exactly that many
// bytes are read. A failure names the file, or the image when writing failed,
// with the system's reason.
Status AppendFile(CopyContext& copy, const std::string& path, uint64_t length, uint64_t required = 0,
                  Measured measured = Measured::No);

// AppendFile of a file opened elsewhere: `opened` is the file at `path`, or
// the system's reason why it could not be opened.
Status AppendOpened(CopyContext& copy, Result<std::unique_ptr<InputFile>> opened, const std::string& path,
                    uint64_t length, uint64_t required, Measured measured);

// Whether the files at `a` and `b`, of one length, hold the same bytes: read
// side by side through the two halves of the copy buffer. A failure names
// the file and gives the system's reason.
Result<bool> SameContents(CopyContext& copy, const std::string& a, const std::string& b);

// Appends `length` zero bytes.
Status AppendZeros(CopyContext& copy, uint64_t length);

// Writes `size` bytes to the image; a failure names the image.
Status WriteImage(CopyContext& copy, const uint8_t* data, uint64_t size);

} // namespace vantrel
