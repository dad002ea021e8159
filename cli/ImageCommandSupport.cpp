/*
 * Opens images for the commands and prints text safely. OpenPartition undoes an interrupted
 * update, opens the file and, for a disc image, also its data partition and that partition's
 * reader. OpenImage then adds the reader for a plain partition image. Printable escapes control
 * bytes, using Utf8Sequence and IsC1Control to tell whole characters from lone bytes, so names
 * taken from an image reach the terminal as text.
 */
#include "ImageCommandSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "Platform.h"
#include "core/update/ImageForm.h"
#include "core/update/Journal.h"

namespace vantrel::cli {

Result<OpenedImage> OpenPartition(const std::string& path)
{
    // An update cut short is undone before anything is read.
    Result<update::Recovery> recovered = update::RecoverImage(Files(), path);
    if (!recovered)
        return recovered.TakeFailure();
    ReportRecovery(path, *recovered);
    Result<std::unique_ptr<ImageSource>> source = OpenImageFile(Files(), path);
    if (!source)
        return source.TakeFailure();
    OpenedImage image;
    image.file = std::move(*source);
    // When it cannot be told whether the file is a disc, the open fails rather than treating the
    // file as a partition image.
    Result<bool> isDisc = disc::LooksLikeDisc(*image.file);
    if (!isDisc)
        return isDisc.TakeFailure();
    if (*isDisc) {
        Result<disc::DiscPartition> partition = disc::OpenDiscPartition(*image.file);
        if (!partition)
            return partition.TakeFailure();
        // For a disc, the reader comes with the partition, so OpenImage returns this image without
        // opening another reader.
        image.disc = std::move(partition->view);
        image.reader = std::move(partition->reader);
    }
    return image;
}

const char* OpenedImage::FormName() const
{
    return disc ? disc::FormName(disc->Info().kind) : update::kPartitionImageForm;
}

void ReportRecovery(const std::string& path, update::Recovery recovery)
{
    if (recovery == update::Recovery::Restored)
        std::fprintf(stderr, "vantrel: %s: an update of it was cut short; it was put back as it was before that\n",
                     Printable(path).c_str());
    else if (recovery == update::Recovery::Discarded)
        std::fprintf(stderr,
                     "vantrel: %s: an update of it was cut short before it changed anything; its journal is removed\n",
                     Printable(path).c_str());
}

void ReportImageFailure(const std::string& path, const Failure& failure)
{
    std::fprintf(stderr, "vantrel: %s: %s\n", Printable(path).c_str(), Printable(failure.text).c_str());
}

int ImageFailed(const std::string& path, const Failure& failure)
{
    ReportImageFailure(path, failure);
    return ExitStatusOf(failure);
}

Result<OpenedImage> OpenImage(const std::string& path)
{
    Result<OpenedImage> opened = OpenPartition(path);
    // A failed open, or an image whose reader is already set (a disc), is returned as it is.
    if (!opened || opened->reader)
        return opened;
    OpenedImage& image = *opened;
    Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(image.Partition());
    if (!reader) {
        Failure failure = reader.TakeFailure();
        // For a disc, the prefix tells that the failure lies in the partition inside it, not in
        // the disc file.
        if (image.disc)
            failure.text = "its data partition: " + failure.text;
        return failure;
    }
    image.reader = std::move(*reader);
    return opened;
}

Status StandardOutputWritten()
{
    // fflush pushes out what is buffered. ferror also catches an error left by an earlier write
    // that this flush did not report.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return {};
    return Fail(FailureKind::Unwritable, std::string("standard output: ") + std::strerror(errno));
}

size_t Utf8Sequence(std::string_view text, size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's high bits give the length, as UTF-8 defines them: 0xC3 gives 2, 0xE2 gives 3
    // and 0xF0 gives 4. A continuation byte such as 0x80, or a byte of 0xF8 and up, gives 0.
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // A sequence that would run past the end of text counts as none.
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        // Each following byte must have the form 10xxxxxx, so its top two bits shifted down equal
        // 2.
        if ((static_cast<unsigned char>(text[at + k]) >> 6) != 0x2)
            return 0;
    }
    return length;
}

bool IsC1Control(std::string_view text, size_t at, size_t length)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // With length 0 the byte stands alone; 0x85 alone, for example, is a C1 control.
    if (length == 0)
        return lead >= 0x80 && lead <= 0x9F;
    // U+0080 to U+009F are encoded as 0xC2 0x80 through 0xC2 0x9F; U+0085, for example, is 0xC2
    // 0x85.
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

std::string Printable(std::string_view text)
{
    std::string out;
    const auto escape = [&out](unsigned char byte) {
        char octal[8];
        // Each escaped byte is written as a backslash and three octal digits, for example 0x1B as
        // \033; eight chars hold those four and the terminator.
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        out += octal;
    };
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const size_t length = Utf8Sequence(text, i);
        if (IsC1Control(text, i, length)) {
            // C1 controls, as UTF-8 or as lone bytes: a terminal may act on them.
            for (size_t k = 0; k < std::max<size_t>(length, 1); ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += std::max<size_t>(length, 1);
            continue;
        }
        if (length > 1) {
            // A whole character beyond ASCII: its continuation bytes are no
            // lone bytes to escape.
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        // Where the backslash separates paths it is kept as one. Elsewhere it is doubled, so that
        // it cannot be read as the start of an escape.
        if (c == '\\')
            out += BackslashSeparates() ? "\\" : "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            escape(byte);
        else
            out += c;
        ++i;
    }
    return out;
}

} // namespace vantrel::cli
