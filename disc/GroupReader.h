#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ClusterHashes.h"
#include "core/Result.h"

namespace vantrel::disc {

// Clusters of a hashed disc: `count` of them from the cluster `first` on.
struct ClusterRun {
    uint64_t first = 0;
    size_t count = 0;
    friend bool operator==(const ClusterRun&, const ClusterRun&) = default;
};

// Reads the clusters of `run` into `into`, or says why they cannot be read.
// Called from two threads at once, each with a buffer of its own, for two
// sequences of runs: `sequence` 0 for the first halves of the groups, 1 for
// the second; the runs of a sequence come in order, one at a time.
using ReadClusters = std::function<Status(ClusterRun run, uint8_t* into, size_t sequence)>;
// Receives a group of clusters: the hash areas they hold (0x400 bytes each,
// one after another) and the hashes their data gives (HashGroup's). A
// failure stops the run.
using CheckGroup = std::function<Status(ClusterRun group, const uint8_t* storedAreas, const GroupHashes& hashes)>;

// Reads a hashed disc's `clusters` clusters through `read`, half a group (32
// clusters) at a time, hashes each cluster once, and hands every group in
// order to `check`. Two threads share the work as two cores do it best: each
// reads and hashes the halves of the groups that are its own (this thread
// the first, a second thread the second), so that what a thread hashes is
// what it has just read, and this one checks each group once both halves are
// hashed, while the second goes on with the next. Fails with the failure of
// the first group, in the clusters' order, that could not be read or hashed
// whole, or with the failure of `check`; only the groups before it are
// checked then. `check` runs on the
// calling thread. Its buffers are fixed: one of 1 MiB for each thread and
// the hashes of two groups.
Status HashGroupsAsRead(uint64_t clusters, const ReadClusters& read, const CheckGroup& check);

} // namespace vantrel::disc
