#include "GroupHasher.h"

#include <algorithm>
#include <cstring>

#include "ClusterHashes.h"

namespace vantrel::disc {

using namespace format::disc;
using format::partition::kClusterHashSize;
using format::partition::kClusterPayload;
using format::partition::kClusterSize;

GroupHasher::~GroupHasher()
{
    StopWorker();
}

Status GroupHasher::Submit()
{
    if (failure_)
        return *failure_;
    Group& g = *filling_;
    g.index = submitted_++;
    g.clusters = static_cast<size_t>((g.filled + kClusterPayload - 1) / kClusterPayload);
    // The last cluster's data ends with zeros.
    uint8_t* last = g.bytes.data() + (g.clusters - 1) * kClusterSize + kClusterHashSize;
    std::fill(last + (g.filled - (g.clusters - 1) * kClusterPayload), last + kClusterPayload, 0);
    clusters_ += g.clusters;
    if (!worker_.joinable())
        worker_ = std::thread([this] { WorkerLoop(); });
    Group* const next = filling_ == &groups_[0] ? &groups_[1] : &groups_[0];
    bool nextPending = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        g.claimed = g.hashed = 0;
        g.failure.reset();
        queue_.push_back(&g);
        nextPending = std::find(queue_.begin(), queue_.end(), next) != queue_.end();
    }
    changed_.notify_all();
    Status completed;
    if (nextPending)
        completed = CompleteOldest();
    filling_ = next;
    filling_->filled = 0;
    return completed;
}

Status GroupHasher::Finish()
{
    Status done;
    if (filling_->filled > 0)
        done = Submit();
    while (done) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty())
                break;
        }
        done = CompleteOldest();
    }
    StopWorker();
    return done;
}

Status GroupHasher::CompleteOldest()
{
    Group* g = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        g = queue_.front();
        while (g->claimed < g->clusters)
            HashNext(*g, lock);
        changed_.wait(lock, [g] { return g->hashed == g->clusters; });
        queue_.pop_front();
        if (g->failure)
            failure_ = g->failure;
    }
    if (failure_)
        return *failure_;
    const Result<Digest> h3 = FinishGroup(g->h1.data(), g->clusters, g->bytes.data(), kClusterSize);
    Status written = h3 ? write_(g->index, g->bytes.data(), g->clusters * kClusterSize, *h3) : Status(h3.failure());
    if (!written)
        failure_ = written.failure();
    return written;
}

void GroupHasher::HashNext(Group& g, std::unique_lock<std::mutex>& lock)
{
    const size_t c = g.claimed++;
    lock.unlock();
    uint8_t* cluster = g.bytes.data() + c * kClusterSize;
    Result<Digest> h1 = HashCluster(cluster, cluster);
    if (h1)
        std::memcpy(g.h1.data() + c * kDigestSize, h1->data(), kDigestSize);
    lock.lock();
    if (!h1 && !g.failure)
        g.failure = h1.failure();
    if (++g.hashed == g.clusters)
        changed_.notify_all();
}

GroupHasher::Group* GroupHasher::Claimable()
{
    for (Group* g : queue_)
        if (g->claimed < g->clusters)
            return g;
    return nullptr;
}

void GroupHasher::StopWorker()
{
    if (!worker_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void GroupHasher::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Group* g = nullptr;
        changed_.wait(lock, [&] { return stopping_ || (g = Claimable()) != nullptr; });
        if (stopping_)
            return;
        HashNext(*g, lock);
    }
}

} // namespace vantrel::disc
