#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Sha1.h"
#include "core/base/Result.h"
#include "core/format/Disc.h"

namespace vantrel::disc {

// Hashes the groups of a hashed disc (64 clusters of 0x7C00 bytes of data,
// each behind its 0x400-byte hash area) on two threads while the caller
// fills the next group, and hands each completed group, in order, to the
// caller's writer.
//
// Who owns what, and when. There are two group buffers. Each is in turn:
// - filling: the caller's alone. It writes cluster data behind the hash
//   areas of Filling().bytes and counts it in Filling().filled.
// - handed over, by Submit(): its clusters are hashed one at a time by
//   either thread. A thread takes the next cluster (`claimed`) under the
//   mutex, hashes it (H0 list into its hash area, H1 entry into `h1`) with
//   the mutex released, then counts it (`hashed`) under the mutex again. No
//   other thread touches a cluster once it is taken.
// - completing: once every cluster of it is hashed, the caller alone writes
//   the H1 and H2 lists into every hash area, computes the group's H3 entry
//   and passes the group to the writer. Then the buffer is free to fill.
// Submit() returns once the other buffer is free: when it still holds a
// group, the caller hashes that group's remaining clusters itself, waits
// for those the worker took, and completes it first. So both threads hash
// while the caller has nothing to fill, at most two groups are in memory,
// and groups are written in order.
//
// The worker thread starts at the first Submit and stops in Finish or the
// destructor; it touches only the queue, the counts and the clusters it
// took. A failure to hash, on either thread, is kept with its group and
// returned, on the caller's thread, by the Submit or Finish that completes
// that group; after a failure nothing more is hashed or written.
class GroupHasher {
public:
    struct Group {
        std::vector<uint8_t> bytes = std::vector<uint8_t>(format::disc::kGroupSize);
        uint64_t filled = 0; // bytes of data in it (the caller's count)

    private:
        friend class GroupHasher;
        uint64_t index = 0;
        size_t clusters = 0;            // once handed over
        size_t claimed = 0;             // clusters taken to be hashed (under the mutex)
        size_t hashed = 0;              // and hashed (under the mutex)
        std::optional<Failure> failure; // of a cluster's hashing (under the mutex)
        // Each cluster's H1 entry, written by the thread that hashed it.
        std::array<uint8_t, format::disc::kClustersPerGroup * format::disc::kDigestSize> h1{};
    };

    // Receives each completed group on the caller's thread: its index, its
    // clusters (whole, hash areas filled), and its H3 entry.
    using Writer = std::function<Status(uint64_t index, const uint8_t* clusters, size_t size, const Digest& h3)>;

    explicit GroupHasher(Writer write) : write_(std::move(write)) {}
    ~GroupHasher();
    GroupHasher(const GroupHasher&) = delete;
    GroupHasher& operator=(const GroupHasher&) = delete;

    Group& Filling() { return *filling_; }
    // Hands the filling group (at least one byte of data; the rest of its
    // last cluster's data is set to zeros) over to be hashed, and makes the
    // other buffer the filling one once it is free.
    Status Submit();
    // Hands over what is filled, if anything, and completes every group.
    Status Finish();
    // Clusters handed over so far.
    uint64_t Clusters() const { return clusters_; }

private:
    // Completes the oldest group handed over, helping to hash it.
    Status CompleteOldest();
    // Takes the group's next cluster and hashes it, `lock` released meanwhile.
    void HashNext(Group& group, std::unique_lock<std::mutex>& lock);
    // The oldest group with clusters not yet taken (under the mutex).
    Group* Claimable();
    void StopWorker();
    void WorkerLoop();

    Writer write_;
    Group groups_[2];
    Group* filling_ = &groups_[0];
    uint64_t submitted_ = 0;
    uint64_t clusters_ = 0;
    std::optional<Failure> failure_; // the first, once reported

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Group*> queue_; // handed over and not yet completed, oldest first (under the mutex)
    bool stopping_ = false;
};

} // namespace vantrel::disc
