#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/format/FstTable.h"
#include "core/read/ImageReader.h"

namespace vantrel {

// Where the padding of a file's slot lies in the image: from the file's last
// byte up to the next 4-byte boundary (empty for a directory).
ImageRange SlotPaddingOf(const format::fst::Entry& entry);

// The zeros that end each file's slot (from the file's last byte up to the
// next 4-byte boundary), checked as the image's bytes go by rather than
// read for the purpose: a reader that goes through all of the data anyway
// (the hashing of a disc's clusters) shows them here, and the partition's
// checks take the result.
class SlotPadding {
public:
    // Null unless the files end in FST order (each at or after the one
    // before), as every layout the build makes does: the bytes can then be
    // shown in one pass. `imageSize` ends the image; padding past it is not
    // looked for.
    static std::unique_ptr<SlotPadding> InFstOrder(const FstTable& table, uint64_t imageSize);

    SlotPadding(const FstTable& table, uint64_t imageSize) : table_(table), imageSize_(imageSize) {}

    // Where one sequence of bytes shown in the image's order has got to.
    struct Sequence {
        uint32_t next = 1; // no file before this entry has padding left to see
    };

    // Looks at `size` bytes of the image from `offset`, after its header.
    // Each sequence shows its bytes in order; several may be shown on
    // several threads at once, each sequence on one thread at a time, and
    // no byte is shown twice.
    void See(Sequence& sequence, uint64_t offset, const uint8_t* bytes, size_t size);

    // Nothing more will be shown: wakes those waiting.
    void Finish();
    // Returns once Finish has been called.
    void WaitFinished() const;

    // Whether every byte of the image after its header has been shown.
    bool SawAll() const;
    // The first file in FST order whose padding holds a byte that is not
    // zero.
    std::optional<uint32_t> FirstNonZero() const;

private:
    const FstTable& table_;
    const uint64_t imageSize_;
    std::atomic<uint64_t> seen_{0};
    std::atomic<uint32_t> firstNonZero_{UINT32_MAX};
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    bool done_ = false; // under the mutex
};

} // namespace vantrel
