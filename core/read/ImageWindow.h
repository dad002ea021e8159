#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/base/Result.h"
#include "core/read/ImageSource.h"

namespace vantrel {

// The one window the readers read an image through in order: up to kSize
// bytes of it, read ahead. A read that goes on from the window before (to
// at most a window past it; an empty window stands at the image's start)
// takes as much ahead as the window holds, up to the image's end; a read anywhere else, or in front of a stretch that
// could not be read ahead, takes just its bytes. When the stretch ahead
// cannot be read, its bytes alone are read. Nothing is zeroed: the window
// holds only what was read.
class ImageWindow {
public:
    static constexpr size_t kSize = 1 << 20;

    // `source` must outlive the window.
    explicit ImageWindow(ImageSource& source) : source_(source) {}

    // The part of [offset, offset + length) the window holds from `offset`
    // on: empty when it does not hold `offset`.
    std::span<const uint8_t> Held(uint64_t offset, uint64_t length) const;
    // The bytes [offset, offset + length), at most kSize of them: held, or
    // read as above. Fails with the source's failure.
    Result<std::span<const uint8_t>> Bytes(uint64_t offset, size_t length);
    // Reads exactly [offset, offset + length), at most kSize of them, into
    // the window.
    Result<std::span<const uint8_t>> Exactly(uint64_t offset, size_t length);
    // Forgets what it holds: the source's size changed.
    void Reset();

private:
    Status Fill(uint64_t offset, size_t size);

    ImageSource& source_;
    std::unique_ptr<uint8_t[]> buffer_; // allocated at the first read
    uint64_t start_ = 0;
    size_t filled_ = 0;
    // The end of a stretch that could not be read ahead: no read ahead
    // before it.
    uint64_t unreadableBefore_ = 0;
};

} // namespace vantrel
