/*
 * Checks that PutBE32 writes a value most significant byte first into exactly four bytes, and that
 * GetBE32 reads those bytes back as the same value.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/base/ByteOrder.h"

namespace vantrel {

TEST(ByteOrder, StoresMostSignificantByteFirstAndReadsItBack)
{
    const struct {
        uint32_t value;
        uint8_t bytes[4];
    } cases[] = {
        {0x00000000u, {0x00, 0x00, 0x00, 0x00}},
        {0x12345678u, {0x12, 0x34, 0x56, 0x78}},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x80000001u, {0x80, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        // The 0xAA bytes on either side catch a write that strays outside the four bytes at buffer
        // + 1.
        uint8_t buffer[6] = {0xAA, 0, 0, 0, 0, 0xAA};
        PutBE32(buffer + 1, c.value);
        EXPECT_EQ(0, std::memcmp(buffer + 1, c.bytes, 4)) << std::hex << c.value;
        EXPECT_EQ(0xAA, buffer[0]);
        EXPECT_EQ(0xAA, buffer[5]);
        EXPECT_EQ(c.value, GetBE32(c.bytes));
    }
}

} // namespace vantrel
