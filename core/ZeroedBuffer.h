#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace vantrel {

// A fixed-size, zero-filled heap block. Taken from calloc so that the pages of
// a large, mostly unused buffer (the FST, the name table) cost no memory until
// they are written.
class ZeroedBuffer {
public:
    explicit ZeroedBuffer(size_t size)
        : data_(static_cast<uint8_t*>(std::calloc(size, 1))), size_(size)
    {
        if (!data_)
            throw std::bad_alloc();
    }
    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    void reset() { data_.reset(); size_ = 0; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_;
};

} // namespace vantrel
