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
      group_(kGroupSize), h3_(plan.kind == DiscKind::Hashed ? header::kH3Size : 0)
{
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
    while (size > 0 && ok_) {
        size_t run = 0;
        if (received_ < header::kSize) {
            run = static_cast<size_t>(std::min<uint64_t>(size, header::kSize - received_));
            std::memcpy(header_.data() + received_, data, run);
        } else if (plan_.kind == DiscKind::Plain) {
            run = static_cast<size_t>(std::min<uint64_t>(size, kGroupSize - filled_));
            std::memcpy(group_.data() + filled_, data, run);
            filled_ += run;
        } else {
            const uint64_t cluster = filled_ / kClusterPayload, within = filled_ % kClusterPayload;
            run = static_cast<size_t>(std::min<uint64_t>(size, kClusterPayload - within));
            std::memcpy(group_.data() + cluster * kClusterSize + kClusterHashSize + within, data, run);
            filled_ += run;
        }
        received_ += run;
        data += run;
        size -= run;
        const uint64_t full = plan_.kind == DiscKind::Plain ? kGroupSize : kGroupPayload;
        if (filled_ == full)
            WriteGroup();
    }
    return ok_;
}

void DiscStreamWriter::WriteGroup()
{
    const uint64_t dataAt = plan_.partitionOffset + header::kSize;
    if (plan_.kind == DiscKind::Plain) {
        WriteOut(dataAt + groups_ * kGroupSize, group_.data(), static_cast<size_t>(filled_));
    } else {
        const size_t clusters = static_cast<size_t>((filled_ + kClusterPayload - 1) / kClusterPayload);
        // The last cluster's data ends with zeros.
        uint8_t* last = group_.data() + (clusters - 1) * kClusterSize + kClusterHashSize;
        const uint64_t used = filled_ - (clusters - 1) * kClusterPayload;
        std::fill(last + used, last + kClusterPayload, 0);
        GroupHashes hashes;
        HashGroup(group_.data(), clusters, hashes);
        for (size_t c = 0; c < clusters; ++c)
            std::memcpy(group_.data() + c * kClusterSize, hashes.Area(c), kClusterHashSize);
        WriteOut(dataAt + groups_ * kGroupSize, group_.data(), clusters * kClusterSize);
        if (groups_ < kMaxGroups)
            std::memcpy(h3_.data() + groups_ * kDigestSize, hashes.h3.data(), kDigestSize);
        clusters_ += clusters;
    }
    ++groups_;
    filled_ = 0;
}

bool DiscStreamWriter::Close()
{
    if (closed_)
        return ok_;
    closed_ = true;
    if (ok_ && filled_ > 0)
        WriteGroup();
    uint64_t end = plan_.partitionOffset + std::min<uint64_t>(received_, header::kSize);
    if (received_ > header::kSize) {
        const uint64_t data = received_ - header::kSize;
        end += plan_.kind == DiscKind::Plain ? data : clusters_ * kClusterSize;
    }
    if (ok_ && received_ > 0) {
        if (plan_.kind == DiscKind::Hashed) {
            if (Result<HeaderPatch> patch = FindHeaderPatch(header_.data())) {
                DiscPlan stored = plan_;
                stored.storedDataBytes = clusters_ * kClusterSize;
                PatchHeader(header_, *patch, h3_, stored);
            }
        }
        WriteOut(plan_.partitionOffset, header_.data(), static_cast<size_t>(std::min<uint64_t>(received_, header::kSize)));
        if (ok_ && !out_.SetSize(std::max(end, plan_.fileSize)))
            ok_ = false;
    }
    const bool closed = out_.Close();
    ok_ = ok_ && closed;
    return ok_;
}

} // namespace vantrel::disc
