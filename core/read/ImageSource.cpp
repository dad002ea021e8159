/*
 * Opens an image file through the platform's FileSystem, measures its length once and wraps it as
 * an ImageSource. Reads are checked against that measured length and loop over the file's partial
 * reads until every asked byte is in.
 */
#include "core/read/ImageSource.h"

#include <algorithm>

#include "core/messages/Messages.h"

namespace vantrel {

namespace {

class FileImageSource : public ImageSource {
public:
    FileImageSource(std::unique_ptr<InputFile> file, uint64_t size) : file_(std::move(file)), size_(size) {}
    uint64_t Size() const override { return size_; }

    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (Status inside = CheckRange(offset, size); !inside)
            return inside;
        size_t filled = 0;
        // The file may give fewer bytes than asked, so the loop asks again from where it stopped.
        while (filled < size) {
            Result<size_t> got = file_->ReadAt(offset + filled, buffer + filled, size - filled);
            if (!got)
                return got.TakeFailure();
            // Getting no bytes before the measured size means the file shrank after it was opened.
            // Without this check the loop would never end.
            if (*got == 0)
                return Fail(FailureKind::Unreadable, "the file became shorter while it was read");
            filled += *got;
        }
        return {};
    }

    uint64_t NextData(uint64_t offset) override
    {
        if (offset >= size_)
            return size_;
        // A file that gives no answer counts as having no data ahead. The clamp keeps the result
        // within [offset, size_].
        return std::clamp(file_->NextData(offset).value_or(size_), offset, size_);
    }

private:
    std::unique_ptr<InputFile> file_;
    uint64_t size_;
};

} // namespace

Result<std::unique_ptr<ImageSource>> OpenImageFile(FileSystem& files, const std::string& path)
{
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable, messages::WithReason("cannot open the image", file.failure().text));
    Result<uint64_t> size = (*file)->Length();
    if (!size)
        return Fail(FailureKind::Unreadable, messages::WithReason("cannot measure the image", size.failure().text));
    return std::unique_ptr<ImageSource>(std::make_unique<FileImageSource>(std::move(*file), *size));
}

} // namespace vantrel
