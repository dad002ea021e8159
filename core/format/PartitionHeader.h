#pragma once
#include <cstdint>

#include "core/format/Field.h"

// The partition header: the 0x20000 bytes in front of the partition data. It
// holds the ticket, the TMD, the certificate chain and the H3 table, and the
// fields at 0x2A4-0x2BC that say where each lies.
namespace vantrel::format::header {

constexpr uint64_t kSize = 0x20000;

constexpr Field32 kTmdSize{0x2A4, "TMD size"};
constexpr OffsetField kTmdOffset{{0x2A8, "TMD offset"}};
constexpr Field32 kChainSize{0x2AC, "certificate chain size"};
constexpr OffsetField kChainOffset{{0x2B0, "certificate chain offset"}};
constexpr OffsetField kH3Offset{{0x2B4, "H3 offset"}};
constexpr OffsetField kDataOffset{{0x2B8, "data offset"}};
// The partition data's length once stored in clusters.
constexpr OffsetField kDataSize{{0x2BC, "data size"}};
// The first byte after the fields; the pieces they place lie from here on.
constexpr uint64_t kFieldsEnd = kDataSize.offset + 4;

// The pieces as the field's tools place them when they compose a header.
constexpr uint64_t kTicketSize = 0x2A4;
constexpr uint64_t kTmdPlace = 0x2C0;
constexpr uint64_t kChainAlign = 32;
constexpr uint64_t kH3Place = 0x8000;
constexpr uint64_t kH3Size = 0x18000;

} // namespace vantrel::format::header
