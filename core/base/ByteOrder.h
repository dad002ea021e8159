#pragma once
#include <cstdint>

namespace vantrel {

// Every multi-byte field of the image is big-endian. Bytes are widened to
// uint32_t before shifting so that a byte >= 0x80 never meets a signed int.
inline void PutBE32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

inline uint32_t GetBE32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
           static_cast<uint32_t>(at[3]);
}

inline void PutBE16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

inline uint16_t GetBE16(const uint8_t* at)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(at[0]) << 8 | static_cast<uint32_t>(at[1]));
}

inline void PutBE64(uint8_t* at, uint64_t value)
{
    PutBE32(at, static_cast<uint32_t>(value >> 32));
    PutBE32(at + 4, static_cast<uint32_t>(value));
}

inline uint64_t GetBE64(const uint8_t* at)
{
    return uint64_t{GetBE32(at)} << 32 | GetBE32(at + 4);
}

} // namespace vantrel
