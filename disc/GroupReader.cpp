#include "GroupReader.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel::disc {

using namespace format::disc;
using format::partition::kClusterHashSize;
using format::partition::kClusterSize;

namespace {

constexpr size_t kHalf = kClustersPerGroup / 2; // clusters read at a time

// A group's hashes as its halves are hashed, and the hash areas its clusters
// hold, kept once their data is no longer.
struct GroupState {
    GroupHashes hashes;
    // Each cluster's H1 entry.
    std::array<uint8_t, kClustersPerGroup * kDigestSize> h1{};
    std::array<uint8_t, kClustersPerGroup * kClusterHashSize> stored{};
};

// The clusters of half `half` (0 or 1) of group `g`; none past the end.
ClusterRun HalfOf(uint64_t clusters, uint64_t g, size_t half)
{
    const uint64_t first = g * kClustersPerGroup + half * kHalf;
    return {first, first < clusters ? static_cast<size_t>(std::min<uint64_t>(kHalf, clusters - first)) : 0};
}

// Reads `run`, half `half` of its group, into `buffer` and hashes it into
// `group`.
Status ReadAndHash(const ReadClusters& read, ClusterRun run, size_t half, uint8_t* buffer, GroupState& group)
{
    if (Status got = read(run, buffer, half); !got)
        return got;
    for (size_t c = 0; c < run.count; ++c) {
        const size_t inGroup = half * kHalf + c;
        const uint8_t* cluster = buffer + c * kClusterSize;
        std::memcpy(group.stored.data() + inGroup * kClusterHashSize, cluster, kClusterHashSize);
        const Result<Digest> h1 = HashCluster(cluster, group.hashes.areas.data() + inGroup * kClusterHashSize);
        if (!h1)
            return h1.failure();
        std::memcpy(group.h1.data() + inGroup * kDigestSize, h1->data(), kDigestSize);
    }
    return {};
}

// The second halves of the groups, read and hashed by a thread of their own
// one group ahead at most: group g's state is reused for group g + 2 only
// once group g is released. When the system cannot start the thread, Wait
// does the half on the calling thread.
class SecondHalves {
public:
    SecondHalves(uint64_t clusters, const ReadClusters& read, GroupState* states)
        : clusters_(clusters), read_(read), states_(states),
          buffer_(std::make_unique_for_overwrite<uint8_t[]>(kHalf * kClusterSize))
    {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
        }
    }
    ~SecondHalves()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SecondHalves(const SecondHalves&) = delete;
    SecondHalves& operator=(const SecondHalves&) = delete;

    // Returns once the second half of group `g` is hashed, or with the
    // failure that stopped it.
    Status Wait(uint64_t g)
    {
        if (!thread_.joinable())
            return ReadAndHash(read_, HalfOf(clusters_, g, 1), 1, buffer_.get(), states_[g % 2]);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done_ > g || failure_; });
        if (done_ > g)
            return {};
        return *failure_;
    }

    // Group `g` is checked: its state may take group g + 2.
    void Release(uint64_t g)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = g + 1;
        }
        changed_.notify_all();
    }

private:
    void Loop()
    {
        for (uint64_t g = 0;; ++g) {
            const ClusterRun run = HalfOf(clusters_, g, 1);
            if (run.count == 0)
                return;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || g < released_ + 2; });
                if (stopping_)
                    return;
            }
            const Status hashed = ReadAndHash(read_, run, 1, buffer_.get(), states_[g % 2]);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (hashed)
                    done_ = g + 1;
                else
                    failure_ = hashed.failure();
            }
            changed_.notify_all();
            if (!hashed)
                return;
        }
    }

    const uint64_t clusters_;
    const ReadClusters& read_;
    GroupState* const states_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under the mutex: the groups whose second half is hashed, and those
    // checked; the failure that stopped the thread.
    uint64_t done_ = 0;
    uint64_t released_ = 0;
    bool stopping_ = false;
    std::optional<Failure> failure_;
    std::thread thread_;
};

} // namespace

Status HashGroupsAsRead(uint64_t clusters, const ReadClusters& read, const CheckGroup& check)
{
    // Declared before the thread, which stops before they go.
    GroupState states[2];
    const std::unique_ptr<uint8_t[]> buffer = std::make_unique_for_overwrite<uint8_t[]>(kHalf * kClusterSize);
    SecondHalves second(clusters, read, states);
    for (uint64_t g = 0; g * kClustersPerGroup < clusters; ++g) {
        GroupState& state = states[g % 2];
        const ClusterRun first = HalfOf(clusters, g, 0), last = HalfOf(clusters, g, 1);
        const ClusterRun group{first.first, first.count + last.count};
        if (Status hashed = ReadAndHash(read, first, 0, buffer.get(), state); !hashed)
            return hashed;
        if (last.count != 0) {
            if (Status hashed = second.Wait(g); !hashed)
                return hashed;
        }
        const size_t count = group.count;
        // Areas of clusters past the end stay zero.
        GroupHashes& hashes = state.hashes;
        std::fill(hashes.areas.begin() + static_cast<std::ptrdiff_t>(count * kClusterHashSize), hashes.areas.end(), 0);
        const Result<Digest> h3 = FinishGroup(state.h1.data(), count, hashes.areas.data(), kClusterHashSize);
        if (!h3)
            return h3.failure();
        hashes.h3 = *h3;
        if (Status checked = check(group, state.stored.data(), hashes); !checked)
            return checked;
        second.Release(g);
    }
    return {};
}

} // namespace vantrel::disc
