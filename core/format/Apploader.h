#pragma once
#include <cstdint>

#include "core/base/Result.h"
#include "core/format/Field.h"

// The apploader: a 0x20-byte header, its code, and a trailer. It stands at
// partition-data offset 0x2440, behind bi2.bin; the console loads its code
// and trailer to kLoadAddress and starts it at its entry point.
namespace vantrel::format::apploader {

constexpr uint64_t kOffset = 0x2440;
constexpr uint64_t kFixedSize = 0x20;
constexpr Field32 kEntryPoint{0x10, "entry point"};
constexpr Field32 kCodeSize{0x14, "code size"};
constexpr Field32 kTrailerSize{0x18, "trailer size"};
constexpr uint32_t kLoadAddress = 0x81200000;

// The length its header gives (`head` holds kFixedSize bytes), or 0 when the
// header describes no apploader.
inline uint64_t LengthFromHeader(const uint8_t* head)
{
    const uint64_t code = kCodeSize.Get(head);
    if (code == 0)
        return 0;
    return kFixedSize + code + kTrailerSize.Get(head);
}

// Whether the console can load an apploader of `length` bytes whose first
// bytes are `head` (kFixedSize bytes, zeros past `length`): it holds its
// header and some code, its code and trailer lie inside the file, and its
// entry point lies in what is loaded. Fails (Refused) naming the first
// field that does not hold.
Status CheckLoadable(const uint8_t* head, uint64_t length);

} // namespace vantrel::format::apploader
