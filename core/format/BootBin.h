#pragma once
#include <cstdint>

#include "core/format/Field.h"

// boot.bin, the first piece of the partition data, and bi2.bin behind it.
namespace vantrel::format::boot {

constexpr uint64_t kSize = 0x440;
constexpr uint64_t kGameIdSize = 6;
constexpr uint64_t kTitleOffset = 0x20;
constexpr uint64_t kTitleSize = 0x40;
constexpr Field32 kWiiMagic{0x18, "Wii magic"};
constexpr uint32_t kWiiMagicValue = 0x5D1C9EA3;

// Whether partition data that starts with `head` (kInClearBytes bytes) is
// in clear: it starts with boot.bin, whose magic no cipher text holds but
// by a chance of one in 2^32.
constexpr uint64_t kInClearBytes = kWiiMagic.offset + 4;
inline bool InClear(const uint8_t* head)
{
    return kWiiMagic.Get(head) == kWiiMagicValue;
}

// The layout fields the build writes.
constexpr OffsetField kDolOffset{{0x420, "main.dol offset"}};
constexpr OffsetField kFstOffset{{0x424, "FST offset"}};
constexpr OffsetField kFstSize{{0x428, "FST size"}};
constexpr OffsetField kFstMaxSize{{0x42C, "FST maximum size"}};
constexpr OffsetField kLayoutFields[] = {kDolOffset, kFstOffset, kFstSize, kFstMaxSize};

} // namespace vantrel::format::boot

namespace vantrel::format::bi2 {

constexpr uint64_t kSize = 0x2000;
constexpr Field32 kRegion{0x18, "region"};

} // namespace vantrel::format::bi2
