#include "BufferedOutputFile.h"

namespace vantrel {

bool BufferedOutputFile::Write(const uint8_t* data, size_t size)
{
    if (failed_)
        return false;
    if (buffer_.size() + size > kBufferSize && !Flush())
        return false;
    if (size >= kBufferSize)
        return WriteThrough(data, size);
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool BufferedOutputFile::Flush()
{
    if (failed_)
        return false;
    const bool ok = WriteThrough(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool BufferedOutputFile::Close()
{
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
