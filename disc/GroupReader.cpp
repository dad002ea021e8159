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

// A group's hashes, and the hash areas its clusters hold, kept once their
// data is no longer.
struct GroupState {
    GroupHashes hashes;
    std::array<uint8_t, kClustersPerGroup * kClusterHashSize> stored{};
};

ClusterRun GroupOf(uint64_t clusters, uint64_t g)
{
    const uint64_t first = g * kClustersPerGroup;
    return {first, static_cast<size_t>(std::min<uint64_t>(kClustersPerGroup, clusters - first))};
}

// The reading and hashing of groups, as both threads do it.
struct GroupWork {
    uint64_t clusters;
    const ReadClusters& read;
    const ShowCluster& show;

    // Reads group `g` into `buffer`, hashes it into `state` and shows each
    // cluster as soon as it is hashed.
    Status ReadAndHash(uint64_t g, uint8_t* buffer, GroupState& state) const
    {
        const ClusterRun run = GroupOf(clusters, g);
        if (Status got = read(run, buffer); !got)
            return got;
        std::array<uint8_t, kClustersPerGroup * kDigestSize> h1;
        GroupHashes& hashes = state.hashes;
        for (size_t c = 0; c < run.count; ++c) {
            const uint8_t* cluster = buffer + c * kClusterSize;
            std::memcpy(state.stored.data() + c * kClusterHashSize, cluster, kClusterHashSize);
            const Result<Digest> d = HashCluster(cluster, hashes.areas.data() + c * kClusterHashSize);
            if (!d)
                return d.failure();
            std::memcpy(h1.data() + c * kDigestSize, d->data(), kDigestSize);
            if (show)
                show(run.first + c, cluster, g % 2);
        }
        // Areas of clusters past the end stay zero.
        std::fill(hashes.areas.begin() + static_cast<std::ptrdiff_t>(run.count * kClusterHashSize),
                  hashes.areas.end(), 0);
        const Result<Digest> h3 = FinishGroup(h1.data(), run.count, hashes.areas.data(), kClusterHashSize);
        if (!h3)
            return h3.failure();
        hashes.h3 = *h3;
        return {};
    }
};

std::unique_ptr<uint8_t[]> GroupBuffer()
{
    return std::make_unique_for_overwrite<uint8_t[]>(kClustersPerGroup * kClusterSize);
}

// The odd groups, read and hashed by a thread of their own up to two groups
// ahead of the checks: the k-th odd group's state is reused for the
// (k + 2)-th only once the k-th is released. When the system cannot start
// the thread, Wait reads and hashes the group on the calling thread.
class OddGroups {
public:
    explicit OddGroups(const GroupWork& work) : work_(work), buffer_(GroupBuffer())
    {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
        }
    }
    ~OddGroups()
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
    OddGroups(const OddGroups&) = delete;
    OddGroups& operator=(const OddGroups&) = delete;

    // The state of odd group `g` once it is hashed, or the failure that
    // stopped the thread at it.
    Result<const GroupState*> Wait(uint64_t g)
    {
        const uint64_t k = g / 2;
        GroupState& state = states_[k % 2];
        if (!thread_.joinable()) {
            if (Status hashed = work_.ReadAndHash(g, buffer_.get(), state); !hashed)
                return hashed.failure();
            return &state;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done_ > k || failure_; });
        if (done_ > k)
            return &state;
        return *failure_;
    }

    // Odd group `g` is checked: its state may take the group four on.
    void Release(uint64_t g)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = g / 2 + 1;
        }
        changed_.notify_all();
    }

private:
    void Loop()
    {
        for (uint64_t k = 0; (2 * k + 1) * kClustersPerGroup < work_.clusters; ++k) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || k < released_ + 2; });
                if (stopping_)
                    return;
            }
            const Status hashed = work_.ReadAndHash(2 * k + 1, buffer_.get(), states_[k % 2]);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (hashed)
                    done_ = k + 1;
                else
                    failure_ = hashed.failure();
            }
            changed_.notify_all();
            if (!hashed)
                return;
        }
    }

    const GroupWork& work_;
    GroupState states_[2];
    std::unique_ptr<uint8_t[]> buffer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under the mutex, counted in odd groups: those hashed, and those
    // checked; the failure that stopped the thread.
    uint64_t done_ = 0;
    uint64_t released_ = 0;
    bool stopping_ = false;
    std::optional<Failure> failure_;
    std::thread thread_;
};

} // namespace

Status HashGroupsAsRead(uint64_t clusters, const ReadClusters& read, const CheckGroup& check, const ShowCluster& show)
{
    const GroupWork work{clusters, read, show};
    OddGroups odd(work);
    GroupState even;
    const std::unique_ptr<uint8_t[]> buffer = GroupBuffer();
    for (uint64_t g = 0; g * kClustersPerGroup < clusters; ++g) {
        const GroupState* state = &even;
        if (g % 2 == 0) {
            if (Status hashed = work.ReadAndHash(g, buffer.get(), even); !hashed)
                return hashed;
        } else {
            Result<const GroupState*> hashed = odd.Wait(g);
            if (!hashed)
                return hashed.failure();
            state = *hashed;
        }
        if (Status checked = check(GroupOf(clusters, g), state->stored.data(), state->hashes); !checked)
            return checked;
        if (g % 2 == 1)
            odd.Release(g);
    }
    return {};
}

} // namespace vantrel::disc
