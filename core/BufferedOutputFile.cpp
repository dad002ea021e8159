/*
 * Write gathers small writes into the buffer, and Room lets a caller read into the free tail and
 * then pass that same span to Write. Flush and Close push buffered bytes through WriteRaw, and
 * failed_ latches the first raw failure.
 */
#include "BufferedOutputFile.h"

#include <cstring>

namespace vantrel {

bool BufferedOutputFile::Write(const uint8_t* data, size_t size)
{
    if (failed_)
        return false;
    // A pointer equal to the fill position means the caller filled Room directly, so only the
    // count advances.
    if (data == buffer_.get() + filled_ && size <= kBufferSize - filled_) {
        filled_ += size; // read into Room: already in place
        return true;
    }
    if (filled_ + size > kBufferSize && !Flush())
        return false;
    // After any needed flush, a write of the buffer's size or more bypasses the buffer.
    if (size >= kBufferSize)
        return WriteThrough(data, size);
    std::memcpy(buffer_.get() + filled_, data, size);
    filled_ += size;
    return true;
}

std::span<uint8_t> BufferedOutputFile::Room()
{
    if (failed_ || (filled_ == kBufferSize && !Flush()))
        return {};
    return {buffer_.get() + filled_, kBufferSize - filled_};
}

bool BufferedOutputFile::Flush()
{
    if (failed_)
        return false;
    const bool ok = WriteThrough(buffer_.get(), filled_);
    // The fill is reset even when the write fails; those bytes are dropped and failed_ stays set.
    filled_ = 0;
    return ok;
}

bool BufferedOutputFile::Close()
{
    // CloseRaw runs even when the flush failed, so the file is still closed.
    const bool flushed = Flush();
    const bool closed = CloseRaw();
    return flushed && closed;
}

bool BufferedOutputFile::WriteThrough(const uint8_t* data, size_t size)
{
    if (size == 0)
        return true;
    if (!WriteRaw(data, size))
        failed_ = true;
    return !failed_;
}

} // namespace vantrel
