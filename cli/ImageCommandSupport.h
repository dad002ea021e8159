#pragma once
#include <memory>
#include <string>

#include "core/read/ImageReader.h"
#include "core/update/Journal.h"
#include "disc/DiscPartition.h"

namespace vantrel::cli {

// An image file open for reading: a partition image, or a whole disc image
// and the partition image it holds; and the reader of that partition image.
struct OpenedImage {
    std::unique_ptr<ImageSource> file;
    std::unique_ptr<disc::DiscPartitionSource> disc; // when the file is a disc image
    std::unique_ptr<ImageReader> reader;             // opened by OpenImage, or with the disc's partition

    ImageSource& Partition() { return disc ? static_cast<ImageSource&>(*disc) : *file; }
    // The file offset of a byte of the partition image.
    uint64_t FileOffset(uint64_t offset) const { return disc ? disc->FileOffset(offset) : offset; }
    // What the file is: "partition image", "hash-free disc", "hashed disc".
    const char* FormName() const;
};

// Opens the image file through the platform's files and, for a disc image,
// its partition; an update of it cut short (its journal beside it) is
// undone first, and said so on standard error. The failure says why
// (ImageFailed names the image).
Result<OpenedImage> OpenPartition(const std::string& path);

// OpenPartition, then opens and checks the partition image.
Result<OpenedImage> OpenImage(const std::string& path);

// Says on standard error what became of an update of the image cut short.
void ReportRecovery(const std::string& path, update::Recovery recovery);

// Prints "vantrel: IMAGE: why" on standard error.
void ReportImageFailure(const std::string& path, const Failure& failure);
// ReportImageFailure, then the failure's exit status.
int ImageFailed(const std::string& path, const Failure& failure);

// Flushes standard output; the failure says why what was printed could not
// all be written ("standard output: why").
Status StandardOutputWritten();

// `text` with control bytes (C0, DEL and C1, whether as UTF-8 or as lone
// bytes) and the backslash written as escapes (\n, \ooo), so that a hostile
// name cannot drive the terminal. Where the backslash separates paths
// (Windows) it is shown as it is.
std::string Printable(std::string_view text);

// The length of the valid UTF-8 sequence at `at` (1 for ASCII), or 0 when
// the byte there starts none.
size_t Utf8Sequence(std::string_view text, size_t at);
// Whether the sequence at `at` (of that length, 0 for a lone byte) is a C1
// control: U+0080 to U+009F, or a lone byte 0x80 to 0x9F.
bool IsC1Control(std::string_view text, size_t at, size_t length);

} // namespace vantrel::cli
