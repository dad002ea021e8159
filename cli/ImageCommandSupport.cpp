#include "ImageCommandSupport.h"

#include <cstdio>
#include <sys/stat.h>

namespace vantrel::cli {

namespace {

void Complain(const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "vantrel: %s: %s\n", Printable(path).c_str(), Printable(why).c_str());
}

} // namespace

bool OpenPartition(const std::string& path, OpenedImage& image)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        Complain(path, "is a directory, not an image");
        return false;
    }
    image.file = OpenImageFile(path);
    if (!image.file) {
        Complain(path, "cannot open the image");
        return false;
    }
    if (disc::LooksLikeDisc(*image.file)) {
        Result<std::unique_ptr<disc::DiscPartitionSource>> view = disc::OpenDiscPartition(*image.file);
        if (!view) {
            Complain(path, view.failure().text);
            return false;
        }
        image.disc = std::move(*view);
    }
    return true;
}

bool OpenImage(const std::string& path, OpenedImage& image)
{
    if (!OpenPartition(path, image))
        return false;
    std::string error;
    image.reader = ImageReader::Open(image.Partition(), error);
    if (!image.reader) {
        Complain(path, (image.disc ? "its data partition: " : "") + error);
        return false;
    }
    return true;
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
