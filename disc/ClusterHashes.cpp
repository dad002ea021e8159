/*
 * Builds and checks the hash tree of disc clusters. HashCluster writes one cluster's H0 list into
 * its area and returns its H1 entry; FinishGroup fills each area's H1 and H2 lists and returns the
 * group's H3 entry. GroupHashing collects H1 entries as clusters are added one at a time and
 * finishes the group; HashGroup drives it over a group held whole. ClusterFault checks a read
 * cluster link by link against what HashGroup computes.
 */
#include "ClusterHashes.h"

#include <algorithm>
#include <cstring>

namespace vantrel::disc {

using namespace format::disc;
using format::partition::kClusterHashSize;
using format::partition::kClusterSize;

namespace {

// One subgroup's H1 list, or the group's H2 list: one digest per entry.
constexpr size_t kListSize = kClustersPerSubgroup * kDigestSize; // an H1 or H2 list
constexpr size_t kH0ListSize = kH0Count * kDigestSize;

} // namespace

Result<Digest> HashCluster(const uint8_t* cluster, uint8_t* area)
{
    // Data starts after the hash area; each H0 entry hashes one kHashedBlock of it.
    const uint8_t* data = cluster + kClusterHashSize;
    uint8_t* h0 = area + kH0At;
    for (size_t i = 0; i < kH0Count; ++i) {
        const Result<Digest> d = Sha1(data + i * kHashedBlock, kHashedBlock);
        if (!d)
            return d;
        std::memcpy(h0 + i * kDigestSize, d->data(), kDigestSize);
    }
    return Sha1(h0, kH0ListSize);
}

Result<Digest> FinishGroup(const uint8_t* h1, size_t clusters, uint8_t* firstArea, size_t stride)
{
    // The H1 lists of the subgroups that hold a cluster, zero-filled past the
    // last cluster, and the H2 list of their hashes (zero for the others).
    std::array<uint8_t, kClustersPerGroup * kDigestSize> lists{};
    // Only the given clusters' H1 entries are copied; the rest of `lists` stays zero from its
    // initialization.
    std::memcpy(lists.data(), h1, clusters * kDigestSize);
    std::array<uint8_t, kSubgroupsPerGroup * kDigestSize> h2{};
    // Subgroup s is hashed while its first cluster index, s·kClustersPerSubgroup, is below
    // `clusters`, so a partly filled last subgroup counts and empty subgroups keep zero H2
    // entries.
    for (size_t s = 0; s * kClustersPerSubgroup < clusters; ++s) {
        const Result<Digest> d = Sha1(lists.data() + s * kListSize, kListSize);
        if (!d)
            return d;
        std::memcpy(h2.data() + s * kDigestSize, d->data(), kDigestSize);
    }
    for (size_t c = 0; c < clusters; ++c) {
        uint8_t* area = firstArea + c * stride;
        // Each area keeps its H0 list and gets zeros between lists, its own subgroup's H1 list (c
        // / kClustersPerSubgroup), the full H2 list and a zero tail.
        std::memset(area + kH0At + kH0ListSize, 0, kH1At - (kH0At + kH0ListSize));
        std::memcpy(area + kH1At, lists.data() + (c / kClustersPerSubgroup) * kListSize, kListSize);
        std::memset(area + kH1At + kListSize, 0, kH2At - (kH1At + kListSize));
        std::memcpy(area + kH2At, h2.data(), h2.size());
        std::memset(area + kH2At + h2.size(), 0, kClusterHashSize - (kH2At + h2.size()));
    }
    // The H3 entry hashes the whole H2 list, zero entries included.
    return Sha1(h2.data(), h2.size());
}

Status GroupHashing::Add(const uint8_t* cluster)
{
    // The area and H1 slot are chosen by the count of clusters added so far.
    const Result<Digest> d = HashCluster(cluster, out_.areas.data() + clusters_ * kClusterHashSize);
    if (!d)
        return d.failure();
    std::memcpy(h1_.data() + clusters_ * kDigestSize, d->data(), kDigestSize);
    ++clusters_;
    return {};
}

Status GroupHashing::Finish()
{
    // Areas past the last added cluster are zeroed, then every added cluster's area is completed.
    std::fill(out_.areas.begin() + static_cast<std::ptrdiff_t>(clusters_ * kClusterHashSize), out_.areas.end(), 0);
    const Result<Digest> h3 = FinishGroup(h1_.data(), clusters_, out_.areas.data(), kClusterHashSize);
    if (!h3)
        return h3.failure();
    out_.h3 = *h3;
    return {};
}

Status HashGroup(const uint8_t* group, size_t clusters, GroupHashes& out)
{
    GroupHashing hashing(out);
    for (size_t c = 0; c < clusters; ++c) {
        if (Status added = hashing.Add(group + c * kClusterSize); !added)
            return added;
    }
    return hashing.Finish();
}

Result<const char*> ClusterFault(const uint8_t* cluster, size_t index, const uint8_t* computed, const uint8_t* h3Entry)
{
    // The H0 list is first compared with the computed one. Each link then hashes a list of the
    // cluster's own area and compares it with the entry above it; the first mismatch is returned,
    // and a hashing failure is passed on.
    if (std::memcmp(cluster + kH0At, computed + kH0At, kH0ListSize) != 0)
        return "its data does not match its H0 hashes";
    const struct {
        uint64_t list, listSize;
        const uint8_t* entry;
        const char* fault;
    } links[] = {
        {kH0At, kH0ListSize, cluster + kH1At + (index % kClustersPerSubgroup) * kDigestSize,
         "its H0 hashes do not match its H1 entry"},
        {kH1At, kListSize, cluster + kH2At + (index / kClustersPerSubgroup) * kDigestSize,
         "its H1 hashes do not match its H2 entry"},
        {kH2At, kListSize, h3Entry, "its H2 hashes do not match its group's entry of the H3 table"},
    };
    for (const auto& link : links) {
        const Result<Digest> d = Sha1(cluster + link.list, link.listSize);
        if (!d)
            return d.failure();
        if (std::memcmp(d->data(), link.entry, kDigestSize) != 0)
            return link.fault;
    }
    // Cast so the Result holds a null const char*, meaning every link matched.
    return static_cast<const char*>(nullptr);
}

} // namespace vantrel::disc
