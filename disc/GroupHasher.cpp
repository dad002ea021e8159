#include "GroupHasher.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel::disc {

using namespace format::disc;
using format::partition::kClusterHashSize;
using format::partition::kClusterSize;

namespace {

constexpr size_t kBatchClusters = kClustersPerGroup / 2; // read at a time

// A group's hashes as its clusters are hashed, and its clusters' stored hash
// areas, kept once their data is no longer held.
struct GroupState {
    GroupHashes hashes;
    // Each cluster's H1 entry, written by the thread that hashed it.
    std::array<uint8_t, kClustersPerGroup * kDigestSize> h1{};
    std::array<uint8_t, kClustersPerGroup * kClusterHashSize> stored{};
};

// Clusters being hashed: they are taken one at a time by either thread,
// under the mutex.
struct Work {
    const uint8_t* data = nullptr;
    size_t clusters = 0;
    size_t firstInGroup = 0; // the group's cluster the first of them is
    GroupState* group = nullptr;
    size_t claimed = 0;
    size_t hashed = 0;
    std::exception_ptr failure; // of the first cluster whose hashing threw
};

// The second thread: it hashes the clusters of the work handed to it until
// none is left to take, and stops when this is destroyed. When the system
// cannot start it, Finish hashes everything on the calling thread.
class SecondThread {
public:
    SecondThread()
    {
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
        }
    }
    ~SecondThread()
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
    SecondThread(const SecondThread&) = delete;
    SecondThread& operator=(const SecondThread&) = delete;

    void Start(Work& work)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work_ = &work;
        }
        changed_.notify_all();
    }

    // Hashes what is left of `work` on this thread too, and returns once
    // every cluster of it is hashed.
    void Finish(Work& work)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (work.claimed < work.clusters)
            HashNext(work, lock);
        changed_.wait(lock, [&] { return work.hashed == work.clusters; });
        work_ = nullptr;
        if (work.failure)
            std::rethrow_exception(work.failure);
    }

private:
    // Takes the next cluster and hashes it, `lock` released meanwhile.
    void HashNext(Work& work, std::unique_lock<std::mutex>& lock)
    {
        const size_t c = work.claimed++;
        lock.unlock();
        std::exception_ptr failure;
        try {
            const size_t inGroup = work.firstInGroup + c;
            const Digest h1 = HashCluster(work.data + c * kClusterSize,
                                          work.group->hashes.areas.data() + inGroup * kClusterHashSize);
            std::memcpy(work.group->h1.data() + inGroup * kDigestSize, h1.data(), kDigestSize);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !work.failure)
            work.failure = failure;
        if (++work.hashed == work.clusters)
            changed_.notify_all();
    }

    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || (work_ && work_->claimed < work_->clusters); });
            if (stopping_)
                return;
            HashNext(*work_, lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Work* work_ = nullptr; // under the mutex
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

bool HashGroupsAsRead(uint64_t clusters, const ReadClusters& read, const CheckGroup& check)
{
    if (clusters == 0)
        return true;
    const auto count = [clusters](uint64_t first) {
        return static_cast<size_t>(std::min<uint64_t>(kBatchClusters, clusters - first));
    };
    // Two of each, so that clusters are read, or a group checked, while
    // others are hashed. Declared before the thread, which stops before
    // they go.
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kBatchClusters * kClusterSize),
                                       std::vector<uint8_t>(kBatchClusters * kClusterSize)};
    GroupState groups[2];
    Work work[2];
    if (!read(0, count(0), buffers[0].data()))
        return false;
    SecondThread second;
    // Hands the clusters from `first` on, read into the buffer `slot`, over
    // to be hashed.
    const auto start = [&](size_t slot, uint64_t first) {
        work[slot] = Work{};
        work[slot].data = buffers[slot].data();
        work[slot].clusters = count(first);
        work[slot].firstInGroup = static_cast<size_t>(first % kClustersPerGroup);
        work[slot].group = &groups[first / kClustersPerGroup % 2];
        second.Start(work[slot]);
    };
    start(0, 0);
    for (uint64_t first = 0, b = 0; first < clusters; first += kBatchClusters, ++b) {
        const size_t slot = b % 2, nextSlot = (b + 1) % 2;
        Work& now = work[slot];
        const uint64_t next = first + kBatchClusters;
        const bool more = next < clusters;
        const bool nextRead = !more || read(next, count(next), buffers[nextSlot].data());
        second.Finish(now);
        if (!nextRead)
            return false;
        GroupState& group = *now.group;
        for (size_t c = 0; c < now.clusters; ++c)
            std::memcpy(group.stored.data() + (now.firstInGroup + c) * kClusterHashSize,
                        now.data + c * kClusterSize, kClusterHashSize);
        if (more)
            start(nextSlot, next);
        const size_t inGroup = now.firstInGroup + now.clusters;
        if (inGroup < kClustersPerGroup && more)
            continue;
        // Areas of clusters past the end stay zero.
        GroupHashes& hashes = group.hashes;
        std::fill(hashes.areas.begin() + static_cast<std::ptrdiff_t>(inGroup * kClusterHashSize), hashes.areas.end(),
                  0);
        hashes.h3 = FinishGroup(group.h1.data(), inGroup, hashes.areas.data(), kClusterHashSize);
        check(first + now.clusters - inGroup, inGroup, group.stored.data(), hashes);
    }
    return true;
}

} // namespace vantrel::disc
