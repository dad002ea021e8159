#include "ClusterHashes.h"

#include <cstring>
#include <stdexcept>
#include <memory>
#include <openssl/evp.h>

namespace vantrel::disc {

using namespace format::disc;
using format::partition::kClusterHashSize;
using format::partition::kClusterSize;

namespace {

using H0List = std::array<uint8_t, kH0Count * kDigestSize>;

void HashData(const uint8_t* data, H0List& h0)
{
    for (size_t i = 0; i < kH0Count; ++i) {
        const Digest d = Sha1(data + i * kHashedBlock, kHashedBlock);
        std::memcpy(h0.data() + i * kDigestSize, d.data(), kDigestSize);
    }
}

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

void HashGroup(const uint8_t* group, size_t clusters, GroupHashes& out)
{
    std::fill(out.areas.begin(), out.areas.end(), 0);
    // H1 of every cluster, subgroup by subgroup: 8 lists of 8. The entries of
    // clusters past the end stay 20 zero bytes.
    std::array<uint8_t, kClustersPerGroup * kDigestSize> h1{};
    for (size_t c = 0; c < clusters; ++c) {
        H0List h0;
        HashData(group + c * kClusterSize + kClusterHashSize, h0);
        std::memcpy(out.areas.data() + c * kClusterHashSize + kH0At, h0.data(), h0.size());
        const Digest d = Sha1(h0.data(), h0.size());
        std::memcpy(h1.data() + c * kDigestSize, d.data(), kDigestSize);
    }
    // H2 of every subgroup that holds a cluster; the others' stay zero.
    constexpr size_t kListSize = kClustersPerSubgroup * kDigestSize;
    std::array<uint8_t, kSubgroupsPerGroup * kDigestSize> h2{};
    for (size_t s = 0; s * kClustersPerSubgroup < clusters; ++s) {
        const Digest d = Sha1(h1.data() + s * kListSize, kListSize);
        std::memcpy(h2.data() + s * kDigestSize, d.data(), kDigestSize);
    }
    out.h3 = Sha1(h2.data(), h2.size());
    for (size_t c = 0; c < clusters; ++c) {
        uint8_t* area = out.areas.data() + c * kClusterHashSize;
        std::memcpy(area + kH1At, h1.data() + (c / kClustersPerSubgroup) * kListSize, kListSize);
        std::memcpy(area + kH2At, h2.data(), h2.size());
    }
}

} // namespace vantrel::disc
