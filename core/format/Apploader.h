#pragma once
#include <cstdint>

#include "core/format/Field.h"

// The apploader: a 0x20-byte header, its code, and a trailer. It stands at
// partition-data offset 0x2440, behind bi2.bin.
namespace vantrel::format::apploader {

constexpr uint64_t kOffset = 0x2440;
constexpr uint64_t kFixedSize = 0x20;
constexpr Field32 kCodeSize{0x14, "code size"};
constexpr Field32 kTrailerSize{0x18, "trailer size"};

// The length its header gives (`head` holds kFixedSize bytes), or 0 when the
// header describes no apploader.
inline uint64_t LengthFromHeader(const uint8_t* head)
{
    const uint64_t code = kCodeSize.Get(head);
    if (code == 0)
        return 0;
    return kFixedSize + code + kTrailerSize.Get(head);
}

} // namespace vantrel::format::apploader
