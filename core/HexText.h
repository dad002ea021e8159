#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vantrel {

// "0x1a2b": how offsets and sizes appear in the reader's messages.
inline std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace vantrel
