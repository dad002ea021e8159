#include "DiscStreamWriter.h"

#include <algorithm>
#include <cstring>

#include "ClusterHashes.h"
#include "core/format/PartitionHeader.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;
using partition::kClusterHashSize;
using partition::kClusterPayload;
using partition::kClusterSize;

DiscStreamWriter::DiscStreamWriter(std::unique_ptr<DiscOutput> out, const DiscPlan& plan,
                                   std::vector<uint8_t> systemArea)
    : DiscStreamWriter(*out, plan, std::move(systemArea))
{
    owned_ = std::move(out);
}

DiscStreamWriter::DiscStreamWriter(DiscOutput& out, const DiscPlan& plan, std::vector<uint8_t> systemArea)
    : out_(out), plan_(plan), systemArea_(std::move(systemArea)), header_(header::kSize),
      h3_(plan.kind == DiscKind::Hashed ? header::kH3Size : 0)
{
    for (Group& group : groups_)
        group.bytes.resize(kGroupSize);
}

DiscStreamWriter::~DiscStreamWriter()
{
    StopWorker();
}

bool DiscStreamWriter::WriteOut(uint64_t offset, const uint8_t* data, size_t size)
{
    if (ok_ && !out_.WriteAt(offset, data, size))
        ok_ = false;
    return ok_;
}

std::span<uint8_t> DiscStreamWriter::Room()
{
    if (!ok_)
        return {};
    if (received_ < header::kSize)
        return {header_.data() + received_, static_cast<size_t>(header::kSize - received_)};
    Group& g = *filling_;
    if (plan_.kind == DiscKind::Plain)
        return {g.bytes.data() + g.filled, static_cast<size_t>(kGroupSize - g.filled)};
    const uint64_t cluster = g.filled / kClusterPayload, within = g.filled % kClusterPayload;
    return {g.bytes.data() + cluster * kClusterSize + kClusterHashSize + within,
            static_cast<size_t>(kClusterPayload - within)};
}

bool DiscStreamWriter::Write(const uint8_t* data, size_t size)
{
    if (!ok_)
        return false;
    if (received_ == 0 && size > 0)
        WriteOut(0, systemArea_.data(), systemArea_.size());
    const bool plain = plan_.kind == DiscKind::Plain;
    while (size > 0 && ok_) {
        const std::span<uint8_t> room = Room();
        size_t run = 0;
        if (plain && received_ >= header::kSize && size >= kWriteThrough && data != room.data()) {
            // Large writes go to the disc as they come, after what is buffered.
            FlushPlain();
            run = size;
            WriteOut(plan_.partitionOffset + received_, data, run);
        } else {
            run = std::min(size, room.size());
            if (data != room.data())
                std::memcpy(room.data(), data, run);
            if (received_ >= header::kSize)
                filling_->filled += run;
        }
        received_ += run;
        data += run;
        size -= run;
        if (plain && filling_->filled == kGroupSize)
            FlushPlain();
        else if (!plain && filling_->filled == kGroupPayload)
            SubmitGroup();
    }
    return ok_;
}

void DiscStreamWriter::FlushPlain()
{
    Group& g = *filling_;
    if (g.filled == 0)
        return;
    // The buffer holds the data up to what was received.
    WriteOut(plan_.partitionOffset + received_ - g.filled, g.bytes.data(), static_cast<size_t>(g.filled));
    g.filled = 0;
}

void DiscStreamWriter::SubmitGroup()
{
    if (!ok_)
        return;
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
        queue_.push_back(&g);
        nextPending = std::find(queue_.begin(), queue_.end(), next) != queue_.end();
    }
    changed_.notify_all();
    if (nextPending)
        CompleteOldest();
    filling_ = next;
    filling_->filled = 0;
}

void DiscStreamWriter::CompleteOldest()
{
    Group* g = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (queue_.empty())
            return;
        g = queue_.front();
        while (g->claimed < g->clusters)
            HashNext(*g, lock);
        changed_.wait(lock, [g] { return g->hashed == g->clusters; });
        queue_.erase(queue_.begin());
    }
    const Digest h3 = FinishGroup(g->h1.data(), g->clusters, g->bytes.data(), kClusterSize);
    if (g->index < kMaxGroups)
        std::memcpy(h3_.data() + g->index * kDigestSize, h3.data(), kDigestSize);
    WriteOut(plan_.partitionOffset + header::kSize + g->index * kGroupSize, g->bytes.data(),
             g->clusters * kClusterSize);
}

void DiscStreamWriter::HashNext(Group& g, std::unique_lock<std::mutex>& lock)
{
    const size_t c = g.claimed++;
    lock.unlock();
    uint8_t* cluster = g.bytes.data() + c * kClusterSize;
    const Digest h1 = HashCluster(cluster, cluster);
    std::memcpy(g.h1.data() + c * kDigestSize, h1.data(), kDigestSize);
    lock.lock();
    if (++g.hashed == g.clusters)
        changed_.notify_all();
}

DiscStreamWriter::Group* DiscStreamWriter::Claimable()
{
    for (Group* g : queue_)
        if (g->claimed < g->clusters)
            return g;
    return nullptr;
}

void DiscStreamWriter::StopWorker()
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

void DiscStreamWriter::WorkerLoop()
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

bool DiscStreamWriter::Close()
{
    if (closed_)
        return ok_;
    closed_ = true;
    if (plan_.kind == DiscKind::Plain) {
        FlushPlain();
    } else {
        if (filling_->filled > 0)
            SubmitGroup();
        while (ok_ && !queue_.empty())
            CompleteOldest();
    }
    StopWorker();
    uint64_t end = plan_.partitionOffset + std::min<uint64_t>(received_, header::kSize);
    if (received_ > header::kSize)
        end += plan_.kind == DiscKind::Plain ? received_ - header::kSize : clusters_ * kClusterSize;
    if (ok_ && received_ > 0) {
        if (plan_.kind == DiscKind::Hashed) {
            if (Result<HeaderPatch> patch = FindHeaderPatch(header_.data())) {
                DiscPlan stored = plan_;
                stored.storedDataBytes = clusters_ * kClusterSize;
                PatchHeader(header_, *patch, h3_, stored);
            }
        }
        WriteOut(plan_.partitionOffset, header_.data(),
                 static_cast<size_t>(std::min<uint64_t>(received_, header::kSize)));
        if (ok_ && !out_.SetSize(std::max(end, plan_.fileSize)))
            ok_ = false;
    }
    const bool closed = out_.Close();
    ok_ = ok_ && closed;
    return ok_;
}

} // namespace vantrel::disc
