#pragma once
#include <memory>
#include <string>

#include "core/ImageReader.h"

namespace vantrel::cli {

// An image file open for reading, and its reader.
struct OpenedImage {
    std::unique_ptr<ImageSource> source;
    std::unique_ptr<ImageReader> reader;
};

// Opens the image file through the platform's files; on failure prints
// "vantrel: IMAGE: why" on standard error and returns null.
std::unique_ptr<ImageSource> OpenImageSource(const std::string& path);

// Opens and checks the image; on failure prints "vantrel: IMAGE: why" on
// standard error and returns false.
bool OpenImage(const std::string& path, OpenedImage& image);

// Prints "vantrel: IMAGE: why" on standard error.
void ReportImageFailure(const std::string& path, const Failure& failure);

// Flushes standard output; false after "vantrel: standard output: why" on
// standard error when what was printed could not all be written.
bool StandardOutputWritten();

// `text` with control bytes and the backslash written as escapes (\n, \ooo),
// so that a hostile name cannot drive the terminal.
std::string Printable(std::string_view text);

} // namespace vantrel::cli
