#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Sha1.h"
#include "core/base/Result.h"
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

// Hashes a group into `out` one cluster at a time, for a reader that holds
// only part of the group at once.
class GroupHashing {
public:
    explicit GroupHashing(GroupHashes& out) : out_(out) {}
    // Hashes the group's next cluster (0x8000 bytes; 64 at most).
    Status Add(const uint8_t* cluster);
    // Gives the areas of the clusters past the last added zeros, and every
    // area its H1 and H2 lists; the group's H3 hash.
    Status Finish();

private:
    GroupHashes& out_;
    size_t clusters_ = 0;
    std::array<uint8_t, format::disc::kClustersPerGroup * format::disc::kDigestSize> h1_;
};

// Hashes a group held as `clusters` (1 to 64) clusters of 0x8000 bytes into
// `out`, the group's bytes left as they are.
Status HashGroup(const uint8_t* group, size_t clusters, GroupHashes& out);

// What a reader of one cluster finds wrong with it, if anything (nullptr
// when nothing): its data against its H0 hashes, its H0 hashes against its
// own H1 entry, its H1 hashes against its H2 entry, and its H2 hashes
// against its group's entry of the H3 table. The other entries of its hash
// area are its neighbours' and are not read. `cluster` is the cluster (its
// hash area first), `index` its place in its group, `computed` the hash area
// HashGroup gives for it, `h3Entry` the group's H3 entry.
Result<const char*> ClusterFault(const uint8_t* cluster, size_t index, const uint8_t* computed, const uint8_t* h3Entry);

} // namespace vantrel::disc
