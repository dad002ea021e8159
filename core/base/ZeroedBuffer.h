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
    explicit ZeroedBuffer(size_t size) : data_(static_cast<uint8_t*>(std::calloc(size, 1)))
    {
        if (!data_)
            throw std::bad_alloc();
    }
    uint8_t* data() const { return data_.get(); }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> data_;
};

} // namespace vantrel
