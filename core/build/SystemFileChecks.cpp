/*
 * Checks the apploader and then main.dol for loadability. Each file's head is read into a
 * zero-filled buffer of its format's fixed header size and handed, with the measured length, to
 * that format's own check. A failure on the apploader returns before main.dol is opened.
 */
#include "core/build/SystemFileChecks.h"

#include <vector>

#include "core/format/Apploader.h"
#include "core/format/Dol.h"
#include "core/messages/Messages.h"

namespace vantrel {

namespace {

// The file's first `size` bytes, zeros past its end.
Result<std::vector<uint8_t>> ReadHead(FileSystem& files, const std::string& path, size_t size, const char* cannotOpen)
{
    // Zero-initialised, so bytes a short file does not reach stay zero, as the format checks
    // expect past a file's end.
    std::vector<uint8_t> head(size);
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable, messages::CannotOpenInput(cannotOpen, path, file.failure().text));
    if (Result<size_t> read = ReadFully(**file, head.data(), head.size()); !read)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, read.failure().text));
    return head;
}

Status Check(FileSystem& files, const std::string& path, uint64_t size, size_t headSize, const char* cannotOpen,
             const char* what, Status (*loadable)(const uint8_t*, uint64_t))
{
    Result<std::vector<uint8_t>> head = ReadHead(files, path, headSize, cannotOpen);
    if (!head)
        return head.TakeFailure();
    // The length given is the build's measurement, not the bytes read, so the check judges the
    // size the image will hold.
    if (Status checked = loadable(head->data(), size); !checked)
        return Fail(FailureKind::Refused, messages::CannotBeLoaded(what, path, checked.failure().text));
    return {};
}

} // namespace

Status CheckSystemFiles(FileSystem& files, const std::string& apploaderPath, uint64_t apploaderSize,
                        const std::string& dolPath, uint64_t dolSize)
{
    if (Status checked = Check(files, apploaderPath, apploaderSize, format::apploader::kFixedSize,
                               messages::kCannotOpenApploader, "apploader", format::apploader::CheckLoadable);
        !checked)
        return checked;
    return Check(files, dolPath, dolSize, format::dol::kHeaderSize, messages::kCannotOpenDol, "main.dol",
                 format::dol::CheckLoadable);
}

} // namespace vantrel
