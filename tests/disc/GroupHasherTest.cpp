// The two-thread hashing of a hashed disc's groups against the plain,
// one-thread computation of the same hashes; and how a failure travels.
// The ThreadSanitizer build of make test runs these.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "disc/ClusterHashes.h"
#include "disc/GroupHasher.h"

namespace vantrel::disc {
namespace {

using format::disc::kClustersPerGroup;
using format::disc::kGroupPayload;
using format::partition::kClusterHashSize;
using format::partition::kClusterPayload;
using format::partition::kClusterSize;

struct Written {
    uint64_t index;
    std::vector<uint8_t> clusters;
    Digest h3;
};

// Fills the hasher's groups with `payload`, handing each over when full.
Status Feed(GroupHasher& hasher, const std::vector<uint8_t>& payload)
{
    for (size_t at = 0; at < payload.size();) {
        GroupHasher::Group& g = hasher.Filling();
        const uint64_t cluster = g.filled / kClusterPayload, within = g.filled % kClusterPayload;
        const size_t run = std::min<size_t>(payload.size() - at, kClusterPayload - within);
        std::memcpy(g.bytes.data() + cluster * kClusterSize + kClusterHashSize + within, payload.data() + at, run);
        g.filled += run;
        at += run;
        if (g.filled == kGroupPayload) {
            if (Status submitted = hasher.Submit(); !submitted)
                return submitted;
        }
    }
    return hasher.Finish();
}

TEST(GroupHasher, GivesEachGroupInOrderWithTheHashesOfOneThread)
{
    // Three full groups and a fourth of 70 clusters' worth less a few bytes:
    // the hasher's two buffers are each reused.
    std::vector<uint8_t> payload(3 * kGroupPayload + 9 * kClusterPayload - 5);
    std::mt19937 random(7);
    for (uint8_t& byte : payload)
        byte = static_cast<uint8_t>(random());
    std::vector<Written> written;
    GroupHasher hasher([&](uint64_t index, const uint8_t* clusters, size_t size, const Digest& h3) {
        written.push_back({index, std::vector<uint8_t>(clusters, clusters + size), h3});
        return Status();
    });
    ASSERT_TRUE(Feed(hasher, payload));
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(hasher.Clusters(), 3 * kClustersPerGroup + 9);
    for (size_t g = 0; g < written.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        EXPECT_EQ(written[g].index, g);
        const size_t clusters = written[g].clusters.size() / kClusterSize;
        ASSERT_EQ(clusters, g < 3 ? kClustersPerGroup : 9u);
        // The same group, hashed by one thread from its data.
        std::vector<uint8_t> group(clusters * kClusterSize);
        for (size_t c = 0; c < clusters; ++c) {
            const size_t from = g * kGroupPayload + c * kClusterPayload;
            const size_t run = std::min<size_t>(kClusterPayload, payload.size() - from);
            std::memcpy(group.data() + c * kClusterSize + kClusterHashSize, payload.data() + from, run);
        }
        GroupHashes expected;
        ASSERT_TRUE(HashGroup(group.data(), clusters, expected));
        for (size_t c = 0; c < clusters; ++c) {
            std::memcpy(group.data() + c * kClusterSize, expected.Area(c), kClusterHashSize);
        }
        EXPECT_TRUE(written[g].clusters == group) << "hash areas and data, with zeros after the last byte";
        EXPECT_EQ(written[g].h3, expected.h3);
    }
}

TEST(GroupHasher, AFailureToWriteStopsEverythingAfterIt)
{
    const std::vector<uint8_t> payload(5 * kGroupPayload, 0x5A);
    int calls = 0;
    GroupHasher hasher([&](uint64_t, const uint8_t*, size_t, const Digest&) {
        ++calls;
        return calls == 2 ? Status(Fail(FailureKind::Unwritable, "No space left on device")) : Status();
    });
    const Status fed = Feed(hasher, payload);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.failure().text, "No space left on device");
    EXPECT_EQ(calls, 2) << "no group is written after the failure";
    const Status again = hasher.Finish();
    ASSERT_FALSE(again) << "the failure is kept";
    EXPECT_EQ(again.failure().text, "No space left on device");
}

} // namespace
} // namespace vantrel::disc
