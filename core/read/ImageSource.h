#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/base/Result.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// Random access to the bytes of an image, so that a reader fetches only the
// parts it needs and never holds a large image whole.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly `size` bytes at `offset`. Fails as Corrupt when any of
    // them lies past the end, as Unreadable with the system's reason when they
    // cannot be read.
    // An image in memory, and an image file on POSIX, may be read by two
    // threads at once.
    virtual Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) = 0;
    // The first offset at or after `offset` (and at most Size()) where a
    // byte other than zero may lie: what comes before it is a hole of the
    // file, which holds zeros whether read or not.
    virtual uint64_t NextData(uint64_t offset) { return offset; }

protected:
    // The failure of a read past the end, or none when [offset, offset +
    // size) lies inside.
    Status CheckRange(uint64_t offset, size_t size) const
    {
        if (offset > Size() || size > Size() - offset)
            return Fail(FailureKind::Corrupt, "it ends at " + std::to_string(Size()));
        return {};
    }
};

// An image held in memory (tests, the fuzz target).
class MemoryImageSource : public ImageSource {
public:
    MemoryImageSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    Status ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (Status inside = CheckRange(offset, size); !inside)
            return inside;
        if (size != 0)
            std::memcpy(buffer, data_ + offset, size);
        return {};
    }

private:
    const uint8_t* data_;
    size_t size_;
};

// An image file opened for reading through the platform's files; the
// failure says why it cannot be opened or measured (the caller names it).
Result<std::unique_ptr<ImageSource>> OpenImageFile(FileSystem& files, const std::string& path);

} // namespace vantrel
