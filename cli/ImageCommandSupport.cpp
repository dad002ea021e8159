#include "ImageCommandSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Platform.h"

namespace vantrel::cli {

bool OpenPartition(const std::string& path, OpenedImage& image)
{
    Result<std::unique_ptr<ImageSource>> source = OpenImageFile(Files(), path);
    if (!source) {
        ReportImageFailure(path, source.failure());
        return false;
    }
    image.file = std::move(*source);
    Result<bool> isDisc = disc::LooksLikeDisc(*image.file);
    if (!isDisc) {
        ReportImageFailure(path, isDisc.failure());
        return false;
    }
    if (*isDisc) {
        Result<std::unique_ptr<disc::DiscPartitionSource>> view = disc::OpenDiscPartition(*image.file);
        if (!view) {
            ReportImageFailure(path, view.failure());
            return false;
        }
        image.disc = std::move(*view);
    }
    return true;
}

void ReportImageFailure(const std::string& path, const Failure& failure)
{
    std::fprintf(stderr, "vantrel: %s: %s\n", Printable(path).c_str(), Printable(failure.text).c_str());
}

bool OpenImage(const std::string& path, OpenedImage& image)
{
    if (!OpenPartition(path, image))
        return false;
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(image.Partition());
    if (!reader) {
        Failure failure = reader.failure();
        if (image.disc)
            failure.text = "its data partition: " + failure.text;
        ReportImageFailure(path, failure);
        return false;
    }
    image.reader = std::move(*reader);
    return true;
}

bool StandardOutputWritten()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    std::fprintf(stderr, "vantrel: standard output: %s\n", std::strerror(errno));
    return false;
}

std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace vantrel::cli
