#pragma once
#include <cstdint>

// The fixed numbers of the partition image: sizes of the pieces, where the
// patched fields live, and the capacities of the FST and name table. Every
// other file takes them from here.
namespace vantrel::format {

constexpr uint64_t kHeaderSize = 0x20000;     // partition header before the partition data
constexpr uint64_t kBootSize = 0x440;         // boot.bin
constexpr uint64_t kBi2Size = 0x2000;         // bi2.bin
constexpr uint64_t kApploaderOffset = 0x2440; // partition-data offset of the apploader
constexpr uint64_t kApploaderHeaderSize = 0x40;

constexpr uint64_t kDolAlign = 256;
constexpr uint64_t kFstAlign = 256;
constexpr uint64_t kDataAlign = 0x8000;
constexpr uint64_t kNameTableAlign = 32;
constexpr uint64_t kSlotAlign = 4;

constexpr uint64_t kClusterSize = 0x8000;    // one cluster of the console's partition format
constexpr uint64_t kClusterPayload = 0x7C00; // data bytes one cluster carries

// Patched fields.
constexpr uint64_t kHeaderDataSizeField = 0x2BC;
constexpr uint64_t kBootDolOffsetField = 0x420;
constexpr uint64_t kBootFstOffsetField = 0x424;
constexpr uint64_t kBootFstSizeField = 0x428;
constexpr uint64_t kBootFstMaxSizeField = 0x42C;

// The FST.
constexpr uint64_t kFstEntrySize = 12;
constexpr uint64_t kFstCapacity = 0x300000;       // bytes: 262,144 entries, root included
constexpr uint64_t kNameTableCapacity = 0x400000; // bytes, every NUL included
constexpr uint64_t kMaxEntries = kFstCapacity / kFstEntrySize;
constexpr uint8_t kFileType = 0;
constexpr uint8_t kDirectoryType = 1;

constexpr uint64_t kZeroBufferSize = 0x8000;
// A file of 4 GiB or more does not fit the 32-bit size field.
constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

} // namespace vantrel::format
