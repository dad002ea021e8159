#pragma once
#include <cstdint>

// How the partition data is laid out and stored.
namespace vantrel::format::partition {

// The apploader, main.dol and the FST each start on a 256-byte boundary, the
// files' data on a cluster boundary.
constexpr uint64_t kPieceAlign = 256;
constexpr uint64_t kDataAlign = 0x8000;

// On a disc the partition data is stored in clusters: a 0x400-byte hash area
// and 0x7C00 bytes of data each.
constexpr uint64_t kClusterSize = 0x8000;
constexpr uint64_t kClusterHashSize = 0x400;
constexpr uint64_t kClusterPayload = kClusterSize - kClusterHashSize;

// The bytes `dataBytes` of partition data take once stored in clusters.
constexpr uint64_t ClusteredSize(uint64_t dataBytes)
{
    return (dataBytes + kClusterPayload - 1) / kClusterPayload * kClusterSize;
}

} // namespace vantrel::format::partition
