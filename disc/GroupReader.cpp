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

constexpr size_t kReadClusters = kClustersPerGroup / 2; // read at a time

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

    // Reads group `g` into `buffer` half a group at a time, hashes it into
    // `state` and shows each cluster as `sequence` as soon as it is hashed.
    Status ReadAndHash(uint64_t g, uint8_t* buffer, GroupState& state, size_t sequence) const
    {
        const ClusterRun run = GroupOf(clusters, g);
        GroupHashing hashing(state.hashes);
        for (size_t c = 0; c < run.count; ++c) {
            if (c % kReadClusters == 0) {
                const ClusterRun part{run.first + c, std::min(kReadClusters, run.count - c)};
                if (Status got = read(part, buffer); !got)
                    return got;
            }
            const uint8_t* cluster = buffer + (c % kReadClusters) * kClusterSize;
            std::memcpy(state.stored.data() + c * kClusterHashSize, cluster, kClusterHashSize);
            if (Status added = hashing.Add(cluster); !added)
                return added;
            if (show)
                show(run.first + c, cluster, sequence);
        }
        return hashing.Finish();
    }
};

std::unique_ptr<uint8_t[]> GroupBuffer()
{
    return std::make_unique_for_overwrite<uint8_t[]>(kReadClusters * kClusterSize);
}

// The groups, handed out in order to whichever thread is free: a second
// thread's and the caller's, each with a buffer of its own, so that a thread
// that the system runs less does less. Group g's hashes go to state g % kStates,
// which takes group g only once group g - kStates is checked.
class Groups {
public:
    static constexpr uint64_t kStates = 4;

    explicit Groups(const GroupWork& work)
        : work_(work), groups_((work.clusters + kClustersPerGroup - 1) / kClustersPerGroup), buffer_(GroupBuffer())
    {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
        }
    }
    ~Groups()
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
    Groups(const Groups&) = delete;
    Groups& operator=(const Groups&) = delete;

    uint64_t Count() const { return groups_; }

    // The state of group `g` once it is hashed, the calling thread hashing
    // groups of its own while it is not, or the failure that stopped it.
    Result<const GroupState*> Wait(uint64_t g, uint8_t* buffer)
    {
        Slot& slot = slots_[g % kStates];
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (slot.done) {
                if (slot.failure)
                    return *slot.failure;
                return &slot.state;
            }
            if (const std::optional<uint64_t> own = TakeLocked()) {
                lock.unlock();
                Hash(*own, buffer, 0);
                lock.lock();
                continue;
            }
            changed_.wait(lock);
        }
    }

    // Group `g` is checked: its state may take the group kStates on.
    void Release(uint64_t g)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[g % kStates].done = false;
            slots_[g % kStates].failure.reset();
            checked_ = g + 1;
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        GroupState state;
        bool done = false; // under the mutex, as is the failure
        std::optional<Failure> failure;
    };

    // The next group to hash, if one is left and its state is free.
    std::optional<uint64_t> TakeLocked()
    {
        if (handedOut_ == groups_ || handedOut_ >= checked_ + kStates)
            return std::nullopt;
        return handedOut_++;
    }
    // Hashes group `g` into its state as `sequence`, and says it is done.
    void Hash(uint64_t g, uint8_t* buffer, size_t sequence)
    {
        Slot& slot = slots_[g % kStates];
        Status hashed = work_.ReadAndHash(g, buffer, slot.state, sequence);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.done = true;
            if (!hashed)
                slot.failure = hashed.failure();
        }
        changed_.notify_all();
    }
    void Loop()
    {
        for (;;) {
            std::optional<uint64_t> g;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || handedOut_ == groups_ || (g = TakeLocked()); });
                if (!g)
                    return;
            }
            Hash(*g, buffer_.get(), 1);
        }
    }

    const GroupWork& work_;
    const uint64_t groups_;
    Slot slots_[kStates];
    std::unique_ptr<uint8_t[]> buffer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Under the mutex: the groups handed out, and those checked.
    uint64_t handedOut_ = 0;
    uint64_t checked_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

Status HashGroupsAsRead(uint64_t clusters, const ReadClusters& read, const CheckGroup& check, const ShowCluster& show)
{
    const GroupWork work{clusters, read, show};
    Groups groups(work);
    const std::unique_ptr<uint8_t[]> buffer = GroupBuffer();
    for (uint64_t g = 0; g < groups.Count(); ++g) {
        Result<const GroupState*> hashed = groups.Wait(g, buffer.get());
        if (!hashed)
            return hashed.failure();
        const GroupState& state = **hashed;
        if (Status checked = check(GroupOf(clusters, g), state.stored.data(), state.hashes); !checked)
            return checked;
        groups.Release(g);
    }
    return {};
}

} // namespace vantrel::disc
