#include "ClusterHashes.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <openssl/evp.h>

namespace vantrel::disc {

using namespace format::disc;
using format::partition::kClusterHashSize;
using format::partition::kClusterSize;

namespace {

constexpr size_t kListSize = kClustersPerSubgroup * kDigestSize; // an H1 or H2 list
constexpr size_t kH0ListSize = kH0Count * kDigestSize;

} // namespace

Digest Sha1(const uint8_t* data, size_t size)
{
    // The algorithm fetched once and one context per thread, kept, rather
    // than both made again for every 1 KiB block.
    struct FreeContext {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    thread_local const std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    Digest digest;
    unsigned int length = 0;
    if (!context || !sha1 || !EVP_DigestInit_ex2(context.get(), sha1, nullptr) ||
        !EVP_DigestUpdate(context.get(), data, size) || !EVP_DigestFinal_ex(context.get(), digest.data(), &length) ||
        length != digest.size())
        throw std::runtime_error("SHA-1 is not available from libcrypto");
    return digest;
}

Digest HashCluster(const uint8_t* cluster, uint8_t* area)
{
    const uint8_t* data = cluster + kClusterHashSize;
    uint8_t* h0 = area + kH0At;
    for (size_t i = 0; i < kH0Count; ++i) {
        const Digest d = Sha1(data + i * kHashedBlock, kHashedBlock);
        std::memcpy(h0 + i * kDigestSize, d.data(), kDigestSize);
    }
    return Sha1(h0, kH0ListSize);
}

Digest FinishGroup(const uint8_t* h1, size_t clusters, uint8_t* firstArea, size_t stride)
{
    // The H1 lists of the subgroups that hold a cluster, zero-filled past the
    // last cluster, and the H2 list of their hashes (zero for the others).
    std::array<uint8_t, kClustersPerGroup * kDigestSize> lists{};
    std::memcpy(lists.data(), h1, clusters * kDigestSize);
    std::array<uint8_t, kSubgroupsPerGroup * kDigestSize> h2{};
    for (size_t s = 0; s * kClustersPerSubgroup < clusters; ++s) {
        const Digest d = Sha1(lists.data() + s * kListSize, kListSize);
        std::memcpy(h2.data() + s * kDigestSize, d.data(), kDigestSize);
    }
    for (size_t c = 0; c < clusters; ++c) {
        uint8_t* area = firstArea + c * stride;
        std::memset(area + kH0At + kH0ListSize, 0, kH1At - (kH0At + kH0ListSize));
        std::memcpy(area + kH1At, lists.data() + (c / kClustersPerSubgroup) * kListSize, kListSize);
        std::memset(area + kH1At + kListSize, 0, kH2At - (kH1At + kListSize));
        std::memcpy(area + kH2At, h2.data(), h2.size());
        std::memset(area + kH2At + h2.size(), 0, kClusterHashSize - (kH2At + h2.size()));
    }
    return Sha1(h2.data(), h2.size());
}

void HashGroup(const uint8_t* group, size_t clusters, GroupHashes& out)
{
    std::array<uint8_t, kClustersPerGroup * kDigestSize> h1;
    for (size_t c = 0; c < clusters; ++c) {
        const Digest d = HashCluster(group + c * kClusterSize, out.areas.data() + c * kClusterHashSize);
        std::memcpy(h1.data() + c * kDigestSize, d.data(), kDigestSize);
    }
    // Areas of clusters past the end stay zero.
    std::fill(out.areas.begin() + static_cast<std::ptrdiff_t>(clusters * kClusterHashSize), out.areas.end(), 0);
    out.h3 = FinishGroup(h1.data(), clusters, out.areas.data(), kClusterHashSize);
}

} // namespace vantrel::disc
