/*
 * Opens an image file as an ImageSource. The length is measured once at open, and every read and
 * data query is bounded by it.
 */
#include "ImageSource.h"

#include <algorithm>

#include "Messages.h"

namespace vantrel {

namespace {

class FileImageSource : public ImageSource {
public:
    FileImageSource(std::unique_ptr<InputFile> file, uint64_t size) : file_(std::move(file)), size_(size) {}
    uint64_t Size() const override { return size_; }

    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        // Written as `size > size_ - offset` so that `offset + size` cannot overflow. A read that
        // does not fit entirely fails without reading anything.
        if (offset > size_ || size > size_ - offset)
            return false;
        size_t filled = 0;
        while (filled < size) {
            size_t got = 0;
            // A read may return fewer bytes than asked, so the loop continues. A zero-byte return
            // counts as failure so that the loop cannot spin forever.
            if (!file_->ReadAt(offset + filled, buffer + filled, size - filled, got) || got == 0)
                return false;
            filled += got;
        }
        return true;
    }

    uint64_t NextData(uint64_t offset) override
    {
        if (offset >= size_)
            return size_;
        // The file's answer is clamped into [offset, size_]. No answer means no more data before
        // the end.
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
    const std::optional<uint64_t> size = (*file)->Length();
    if (!size)
        return Fail(FailureKind::Unreadable, messages::WithReason("cannot measure the image", (*file)->Reason()));
    return std::unique_ptr<ImageSource>(std::make_unique<FileImageSource>(std::move(*file), *size));
}

} // namespace vantrel
