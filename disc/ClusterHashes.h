#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/format/Disc.h"

namespace vantrel::disc {

using Digest = std::array<uint8_t, format::disc::kDigestSize>;

Digest Sha1(const uint8_t* data, size_t size);

// The hash areas of one group of clusters and the group's H3 hash.
struct GroupHashes {
    std::vector<uint8_t> areas =
        std::vector<uint8_t>(format::disc::kClustersPerGroup * format::partition::kClusterHashSize);
    Digest h3{};

    const uint8_t* Area(size_t cluster) const { return areas.data() + cluster * format::partition::kClusterHashSize; }
};

// Hashes a group held as `clusters` (1 to 64) clusters of 0x8000 bytes, each
// one's 0x7C00 bytes of data behind its 0x400-byte hash area (whose bytes are
// not read). In a group or subgroup that is not full, the H1 and H2 entries
// of clusters past the end are 20 zero bytes, which the field's readers accept.
void HashGroup(const uint8_t* group, size_t clusters, GroupHashes& out);

} // namespace vantrel::disc
