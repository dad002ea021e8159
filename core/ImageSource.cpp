#include "ImageSource.h"

#include <fstream>

namespace vantrel {

namespace {

class StreamImageSource : public ImageSource {
public:
    StreamImageSource(std::ifstream stream, uint64_t size) : stream_(std::move(stream)), size_(size) {}
    uint64_t Size() const override { return size_; }

    bool ReadAt(uint64_t offset, uint8_t* buffer, size_t size) override
    {
        if (offset > size_ || size > size_ - offset)
            return false;
        if (size == 0)
            return true;
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
        return stream_.good() && static_cast<size_t>(stream_.gcount()) == size;
    }

private:
    std::ifstream stream_;
    uint64_t size_;
};

} // namespace

std::unique_ptr<ImageSource> OpenImageFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return nullptr;
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    if (!stream || end < 0)
        return nullptr;
    return std::make_unique<StreamImageSource>(std::move(stream), static_cast<uint64_t>(end));
}

} // namespace vantrel
