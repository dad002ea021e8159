#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ClusterHashes.h"

namespace vantrel::disc {

// Reads `clusters` clusters, from the cluster `first` on, into `into`; false
// when they cannot be read.
using ReadClusters = std::function<bool(uint64_t first, size_t clusters, uint8_t* into)>;
// Receives a group of `clusters` clusters from the cluster `first` on: the
// hash areas its clusters hold (0x400 bytes each, one after another) and the
// hashes their data gives (HashGroup's).
using CheckGroup =
    std::function<void(uint64_t first, size_t clusters, const uint8_t* storedAreas, const GroupHashes& hashes)>;

// Reads a hashed disc's `clusters` clusters through `read`, half a group (32
// clusters) at a time, hashes each cluster once, and hands every group in
// order to `check`. Two threads share the work, so that reading and hashing
// keep both cores busy: a second thread hashes the clusters just read while
// this one reads the next ones, and this one then joins it cluster by
// cluster; once they are hashed, the second thread goes on with the next
// while this one checks what is complete. Returns false at the first read
// that fails; by then only the groups before the one its last successful
// read fell in are checked. `read` and `check` run on the calling thread; an exception from
// hashing reaches it too. Its buffers are fixed: two of 1 MiB and the hashes
// of two groups.
bool HashGroupsAsRead(uint64_t clusters, const ReadClusters& read, const CheckGroup& check);

} // namespace vantrel::disc
