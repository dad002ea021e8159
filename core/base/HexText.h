#pragma once
#include <cstddef>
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

// "262,144": a count as the messages give it, its digits grouped by three.
inline std::string Grouped(uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

} // namespace vantrel
