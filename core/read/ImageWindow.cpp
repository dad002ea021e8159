/*
 * Keeps one read-ahead buffer over an ImageSource. Held answers from the bytes already in it,
 * Bytes chooses between filling a whole window ahead and reading only the asked bytes, and Fill
 * does every read. Every read lands at the buffer's start, so start_ and filled_ describe the
 * whole buffer.
 */
#include "core/read/ImageWindow.h"

#include <algorithm>

namespace vantrel {

std::span<const uint8_t> ImageWindow::Held(uint64_t offset, uint64_t length) const
{
    // Example: with start_ 0x100000 and filled_ 0x100000, offset 0x1FFFFF gives from 0xFFFFF and a
    // one-byte span, whatever the length.
    if (filled_ == 0 || offset < start_ || offset - start_ >= filled_)
        return {};
    const size_t from = static_cast<size_t>(offset - start_);
    return {buffer_.get() + from, static_cast<size_t>(std::min<uint64_t>(length, filled_ - from))};
}

Status ImageWindow::Fill(uint64_t offset, size_t size)
{
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kSize);
    // The buffer is emptied before reading, so a failed read leaves no stale bytes counted as
    // held.
    filled_ = 0;
    if (Status read = source_.ReadAt(offset, buffer_.get(), size); !read)
        return read;
    start_ = offset;
    filled_ = size;
    return {};
}

Result<std::span<const uint8_t>> ImageWindow::Bytes(uint64_t offset, size_t length)
{
    if (const std::span<const uint8_t> held = Held(offset, length); held.size() == length && length != 0)
        return held;
    // An empty window stands at the image's start: a reader that starts
    // there goes on from it.
    const bool onwards = offset >= start_ && offset - start_ <= filled_ + kSize;
    const uint64_t size = source_.Size();
    if (onwards && offset >= unreadableBefore_ && offset < size) {
        const size_t ahead = static_cast<size_t>(std::min<uint64_t>(kSize, size - offset));
        // Reading ahead only helps when the window would hold more than was asked.
        if (ahead > length) {
            if (Fill(offset, ahead))
                return std::span<const uint8_t>(buffer_.get(), length);
            // Later reads before this end skip read-ahead and fetch only their own bytes.
            unreadableBefore_ = offset + ahead;
        }
    }
    return Exactly(offset, length);
}

Result<std::span<const uint8_t>> ImageWindow::Exactly(uint64_t offset, size_t length)
{
    if (Status read = Fill(offset, length); !read)
        return read.TakeFailure();
    return std::span<const uint8_t>(buffer_.get(), length);
}

void ImageWindow::Reset()
{
    start_ = 0;
    filled_ = 0;
    unreadableBefore_ = 0;
}

} // namespace vantrel
