/*
 * Buffers an OutputFile's writes. Small writes are copied into the buffer, which is flushed first
 * when they would not fit. A write that fills a buffer after the flush goes straight to WriteRaw.
 * Every raw write passes through WriteThrough, whose first failure is kept and returned by later
 * calls.
 */
#include "core/system/BufferedOutputFile.h"

#include <cstring>

namespace vantrel {

Status BufferedOutputFile::Write(const uint8_t* data, size_t size)
{
    if (failure_)
        return *failure_;
    // The bytes were read into the tail that Room gave out, so only the count moves.
    if (data == buffer_.get() + filled_ && size <= kBufferSize - filled_) {
        filled_ += size; // read into Room: already in place
        return {};
    }
    if (filled_ + size > kBufferSize) {
        if (Status flushed = Flush(); !flushed)
            return flushed;
    }
    if (size >= kBufferSize)
        return WriteThrough(data, size);
    std::memcpy(buffer_.get() + filled_, data, size);
    filled_ += size;
    return {};
}

std::span<uint8_t> BufferedOutputFile::Room()
{
    if (failure_ || (filled_ == kBufferSize && !Flush()))
        return {};
    return {buffer_.get() + filled_, kBufferSize - filled_};
}

Status BufferedOutputFile::Flush()
{
    if (failure_)
        return *failure_;
    Status written = WriteThrough(buffer_.get(), filled_);
    // The buffer is emptied even on failure, because the kept failure makes later writes fail
    // anyway.
    filled_ = 0;
    return written;
}

Status BufferedOutputFile::Close()
{
    // CloseRaw runs even after a failed flush, so the file is closed. The flush's failure is
    // reported first.
    Status flushed = Flush();
    Status closed = CloseRaw();
    if (!flushed)
        return flushed;
    if (!closed)
        return Failed(closed.TakeFailure());
    return {};
}

Status BufferedOutputFile::Failed(Failure failure)
{
    if (!failure_)
        failure_ = std::move(failure);
    return *failure_;
}

Status BufferedOutputFile::BeforePositional()
{
    if (!Positional())
        return NotPositional();
    if (failure_)
        return *failure_;
    return Flush();
}

Status BufferedOutputFile::WriteThrough(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    if (Status written = WriteRaw(data, size); !written)
        return Failed(written.TakeFailure());
    return {};
}

} // namespace vantrel
