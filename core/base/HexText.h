#pragma once
#include <cstdint>
#include <string>

namespace vantrel {

// "0x1a2b": how offsets and sizes appear in the reader's messages.
inline std::string Hex(uint64_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + digits;
}

} // namespace vantrel
