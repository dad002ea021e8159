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

bool DiscStreamWriter::Write(const uint8_t* data, size_t size)
{
    if (!ok_)
        return false;
    if (received_ == 0 && size > 0)
        WriteOut(0, systemArea_.data(), systemArea_.size());
    const bool plain = plan_.kind == DiscKind::Plain;
    while (size > 0 && ok_) {
        size_t run = 0;
        Group& g = *filling_;
        if (received_ < header::kSize) {
            run = static_cast<size_t>(std::min<uint64_t>(size, header::kSize - received_));
            std::memcpy(header_.data() + received_, data, run);
        } else if (plain && size >= kWriteThrough) {
            // Large writes go to the disc as they come, after what is buffered.
            FlushPlain();
            run = size;
            WriteOut(plan_.partitionOffset + received_, data, run);
        } else if (plain) {
            run = static_cast<size_t>(std::min<uint64_t>(size, kGroupSize - g.filled));
            std::memcpy(g.bytes.data() + g.filled, data, run);
            g.filled += run;
        } else {
            const uint64_t cluster = g.filled / kClusterPayload, within = g.filled % kClusterPayload;
            run = static_cast<size_t>(std::min<uint64_t>(size, kClusterPayload - within));
            std::memcpy(g.bytes.data() + cluster * kClusterSize + kClusterHashSize + within, data, run);
            g.filled += run;
        }
        received_ += run;
        data += run;
        size -= run;
        if (plain && g.filled == kGroupSize)
            FlushPlain();
        else if (!plain && g.filled == kGroupPayload)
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
    Group& g = *filling_;
    g.index = submitted_++;
    const uint64_t clusters = (g.filled + kClusterPayload - 1) / kClusterPayload;
    // The last cluster's data ends with zeros.
    uint8_t* last = g.bytes.data() + (clusters - 1) * kClusterSize + kClusterHashSize;
    std::fill(last + (g.filled - (clusters - 1) * kClusterPayload), last + kClusterPayload, 0);
    clusters_ += clusters;
    WaitIdle();
    if (!ok_)
        return;
    if (!worker_.joinable())
        worker_ = std::thread([this] { WorkerLoop(); });
    // The second thread hashes this group while the one it hashed before is
    // written; that one is filled next.
    Group* const written = hashed_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = &g;
    }
    changed_.notify_all();
    hashed_ = written;
    WriteHashed();
    hashed_ = &g;
    filling_ = filling_ == &groups_[0] ? &groups_[1] : &groups_[0];
    filling_->filled = 0;
}

void DiscStreamWriter::WriteHashed()
{
    if (!hashed_)
        return;
    Group& g = *hashed_;
    hashed_ = nullptr;
    const uint64_t clusters = (g.filled + kClusterPayload - 1) / kClusterPayload;
    WriteOut(plan_.partitionOffset + header::kSize + g.index * kGroupSize, g.bytes.data(),
             static_cast<size_t>(clusters * kClusterSize));
}

void DiscStreamWriter::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == nullptr; });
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
        changed_.wait(lock, [this] { return pending_ != nullptr || stopping_; });
        if (!pending_)
            return;
        Group& group = *pending_;
        lock.unlock();
        HashGroup(group);
        lock.lock();
        pending_ = nullptr;
        changed_.notify_all();
    }
}

void DiscStreamWriter::HashGroup(Group& g)
{
    const size_t clusters = static_cast<size_t>((g.filled + kClusterPayload - 1) / kClusterPayload);
    GroupHashes hashes;
    vantrel::disc::HashGroup(g.bytes.data(), clusters, hashes);
    for (size_t c = 0; c < clusters; ++c)
        std::memcpy(g.bytes.data() + c * kClusterSize, hashes.Area(c), kClusterHashSize);
    if (g.index < kMaxGroups)
        std::memcpy(h3_.data() + g.index * kDigestSize, hashes.h3.data(), kDigestSize);
}

bool DiscStreamWriter::Close()
{
    if (closed_)
        return ok_;
    closed_ = true;
    if (plan_.kind == DiscKind::Plain) {
        FlushPlain();
    } else {
        if (ok_ && filling_->filled > 0)
            SubmitGroup();
        WaitIdle();
        WriteHashed();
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
