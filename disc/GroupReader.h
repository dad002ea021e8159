#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ClusterHashes.h"
#include "core/base/Result.h"

namespace vantrel::disc {

// Clusters of a hashed disc: `count` of them from the cluster `first` on.
struct ClusterRun {
    uint64_t first = 0;
    size_t count = 0;
    friend bool operator==(const ClusterRun&, const ClusterRun&) = default;
};

// Reads the clusters of `run` into `into`, or says why they cannot be read.
// Called from two threads at once, each with a buffer of its own.
using ReadClusters = std::function<Status(ClusterRun run, uint8_t* into)>;
// Is shown a cluster's 0x8000 bytes once they are hashed, while they are
// still at hand in the processor's cache. Called from two threads at once,
// for two sequences, one a thread: `sequence` 0 for the clusters the calling
// thread hashed, 1 for those of the second; the clusters of a sequence come
// in order, one at a time.
using ShowCluster = std::function<void(uint64_t cluster, const uint8_t* bytes, size_t sequence)>;
// Receives a group of clusters: the hash areas they hold (0x400 bytes each,
// one after another) and the hashes their data gives (HashGroup's). A
// failure stops the run.
using CheckGroup = std::function<Status(ClusterRun group, const uint8_t* storedAreas, const GroupHashes& hashes)>;

// Reads a hashed disc's `clusters` clusters through `read`, half a group (32
// clusters) at a time, hashes each cluster once, and hands every group in
// order to `check`. Two threads share the work as two cores do it best: the
// groups are handed out in order to whichever is free, this thread or a
// second one, up to four groups ahead of the checks, so that a thread the
// system runs less (beside other work) does less, and what a thread hashes
// is what it has just read; this one checks every group in turn. Fails with
// the failure of the first group, in the clusters' order, that could not be
// read or hashed whole, or with the failure of `check`; only the groups
// before it are checked then. `check` runs on the calling thread; `show`,
// if given, is shown every cluster that is hashed. Its buffers are fixed:
// one of 1 MiB for each thread and the hashes of four groups.
Status HashGroupsAsRead(uint64_t clusters, const ReadClusters& read, const CheckGroup& check,
                        const ShowCluster& show = nullptr);

} // namespace vantrel::disc
