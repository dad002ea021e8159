#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Sha1.h"
#include "core/Result.h"
#include "core/format/Disc.h"

namespace vantrel::disc {

// The H0 hashes of one cluster's 0x7C00 bytes of data (behind its 0x400-byte
// hash area, whose bytes are not read), written into `area`; returns the
// cluster's H1 entry, the hash of that H0 list.
Result<Digest> HashCluster(const uint8_t* cluster, uint8_t* area);

// Completes the hash areas of a group of `clusters` (1 to 64) whose H0 lists
// are in place, `stride` bytes apart from `firstArea` on: each gets its
// subgroup's H1 list (from `h1`, one entry per cluster) and the group's H2
// list, zeros between. In a group or subgroup that is not full, the entries
// of clusters past the end are 20 zero bytes, which the field's readers
// accept. Returns the group's H3 entry.
Result<Digest> FinishGroup(const uint8_t* h1, size_t clusters, uint8_t* firstArea, size_t stride);

// The hash areas of one group of clusters and the group's H3 hash.
struct GroupHashes {
    std::vector<uint8_t> areas =
        std::vector<uint8_t>(format::disc::kClustersPerGroup * format::partition::kClusterHashSize);
    Digest h3{};

    const uint8_t* Area(size_t cluster) const { return areas.data() + cluster * format::partition::kClusterHashSize; }
};

// Hashes a group held as `clusters` (1 to 64) clusters of 0x8000 bytes into
// `out`, the group's bytes left as they are.
Status HashGroup(const uint8_t* group, size_t clusters, GroupHashes& out);

} // namespace vantrel::disc
