// The floor of checking a hashed disc's clusters: SHA-1 of every 0x400-byte
// block of their data (each cluster's H0 hashes), on two threads that read
// and hash every other group of 64 clusters, through libcrypto as vantrel
// does (one kept context per thread).
//
// Usage: sha1-floor DISC DATA_OFFSET CLUSTERS
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kClusterSize = 0x8000;
constexpr uint64_t kHashArea = 0x400;
constexpr uint64_t kBlock = 0x400;
constexpr uint64_t kGroupClusters = 64;

// Hashes the groups `first`, `first` + 2, ...; false when a read fails.
bool HashGroups(int fd, uint64_t data, uint64_t clusters, uint64_t first)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    std::vector<uint8_t> group(kGroupClusters * kClusterSize);
    bool ok = context && sha1;
    for (uint64_t g = first; ok && g * kGroupClusters < clusters; g += 2) {
        const uint64_t count = std::min(kGroupClusters, clusters - g * kGroupClusters);
        const size_t size = static_cast<size_t>(count * kClusterSize);
        ok = ::pread(fd, group.data(), size, static_cast<off_t>(data + g * kGroupClusters * kClusterSize)) ==
             static_cast<ssize_t>(size);
        for (uint64_t c = 0; ok && c < count; ++c) {
            for (uint64_t at = kHashArea; ok && at < kClusterSize; at += kBlock) {
                uint8_t digest[EVP_MAX_MD_SIZE];
                unsigned length = 0;
                ok = EVP_DigestInit_ex2(context, sha1, nullptr) &&
                     EVP_DigestUpdate(context, group.data() + c * kClusterSize + at, kBlock) &&
                     EVP_DigestFinal_ex(context, digest, &length);
            }
        }
    }
    EVP_MD_free(sha1);
    EVP_MD_CTX_free(context);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: sha1-floor DISC DATA_OFFSET CLUSTERS\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "sha1-floor: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const uint64_t data = std::strtoull(argv[2], nullptr, 0);
    const uint64_t clusters = std::strtoull(argv[3], nullptr, 0);
    bool ok[2] = {};
    std::thread second([&] { ok[1] = HashGroups(fd, data, clusters, 1); });
    ok[0] = HashGroups(fd, data, clusters, 0);
    second.join();
    ::close(fd);
    if (!ok[0] || !ok[1]) {
        std::fprintf(stderr, "sha1-floor: %s: cannot read or hash its clusters\n", argv[1]);
        return 1;
    }
    return 0;
}
