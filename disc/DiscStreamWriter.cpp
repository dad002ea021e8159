/*
 * Streams a partition image onto a disc file in one front-to-back pass. On the first non-empty
 * Write it puts the system area at offset 0, then keeps the partition header in memory. After the
 * header, plain data is gathered into group-sized writes and hashed data fills a GroupHasher's
 * clusters; the hasher's callback writes each finished group and records its H3 entry. Close
 * finishes the last group, writes the header patched with the H3 table and stored size, and sets
 * the file's length. Every write passes through WriteOut, so after the first failure nothing more
 * reaches the file.
 */
#include "DiscStreamWriter.h"

#include <algorithm>
#include <cstring>

#include "core/format/PartitionHeader.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;
using partition::kClusterHashSize;
using partition::kClusterPayload;
using partition::kClusterSize;

DiscStreamWriter::DiscStreamWriter(OutputFile& out, const DiscPlan& plan, std::vector<uint8_t> systemArea)
    : out_(out), plan_(plan), systemArea_(std::move(systemArea)), header_(header::kSize),
      h3_(plan.kind == DiscKind::Hashed ? header::kH3Size : 0), gathered_(plan.kind == DiscKind::Plain ? kGroupSize : 0)
{
    // Only a hashed disc has a hasher; Room, Write and Close reach hasher_ only on the hashed
    // path.
    if (plan.kind == DiscKind::Hashed)
        hasher_.emplace([this](uint64_t index, const uint8_t* clusters, size_t size, const Digest& h3) {
            // Groups past the table's capacity get no H3 entry but are still written, at the
            // offset of their first cluster, index times kClustersPerGroup.
            if (index < kMaxGroups)
                std::memcpy(h3_.data() + index * kDigestSize, h3.data(), kDigestSize);
            return WriteOut(plan_.Placement().ClusterOffset(index * kClustersPerGroup), clusters, size);
        });
}

Status DiscStreamWriter::Failed(Status status)
{
    // Only the first failure is kept; later ones are passed back without replacing it.
    if (!status && !failure_)
        failure_ = status.failure();
    return status;
}

Status DiscStreamWriter::WriteOut(uint64_t offset, const uint8_t* data, size_t size)
{
    if (failure_)
        return *failure_;
    return Failed(out_.WriteAt(offset, data, size));
}

std::span<uint8_t> DiscStreamWriter::Room()
{
    if (failure_)
        return {};
    // The header's bytes stay in header_ until Close, because a hashed disc's H3 table and TMD
    // hash are known only at the end.
    if (received_ < header::kSize)
        return {header_.data() + received_, static_cast<size_t>(header::kSize - received_)};
    if (plan_.kind == DiscKind::Plain)
        return {gathered_.data() + gatheredBytes_, static_cast<size_t>(kGroupSize - gatheredBytes_)};
    GroupHasher::Group& g = hasher_->Filling();
    // On a hashed disc the room is the rest of one cluster's data, past its hash area; e.g. filled
    // = kClusterPayload + 10 gives cluster 1, at kClusterSize + kClusterHashSize + 10 in the
    // group's bytes.
    const uint64_t cluster = g.filled / kClusterPayload, within = g.filled % kClusterPayload;
    return {g.bytes.data() + cluster * kClusterSize + kClusterHashSize + within,
            static_cast<size_t>(kClusterPayload - within)};
}

Status DiscStreamWriter::Write(const uint8_t* data, size_t size)
{
    if (failure_)
        return *failure_;
    // The system area goes out once, on the first non-empty write; an image that sends no byte
    // leaves the file untouched.
    if (received_ == 0 && size > 0) {
        if (Status written = WriteOut(0, systemArea_.data(), systemArea_.size()); !written)
            return written;
    }
    const bool plain = plan_.kind == DiscKind::Plain;
    while (size > 0) {
        const std::span<uint8_t> room = Room();
        size_t run = 0;
        // data == room.data() means the caller filled Room() itself. The gathered bytes are
        // flushed first because FlushPlain places them by received_, which this write advances.
        if (plain && received_ >= header::kSize && size >= kWriteThrough && data != room.data()) {
            // Large writes go to the disc as they come, after what is gathered.
            if (Status flushed = FlushPlain(); !flushed)
                return flushed;
            run = size;
            if (Status written = WriteOut(plan_.Placement().DiscOffset(received_), data, run); !written)
                return written;
        } else {
            // At most the room is taken per round, so a hashed write moves one cluster's data at a
            // time and a write across the header's end is split there.
            run = std::min(size, room.size());
            if (data != room.data())
                std::memcpy(room.data(), data, run);
            if (received_ >= header::kSize)
                (plain ? gatheredBytes_ : hasher_->Filling().filled) += run;
        }
        received_ += run;
        data += run;
        size -= run;
        Status done;
        // A full buffer goes out at once: a plain group straight to the disc, a hashed group to
        // the hasher, whose callback writes it.
        if (plain && gatheredBytes_ == kGroupSize)
            done = FlushPlain();
        else if (!plain && hasher_->Filling().filled == kGroupPayload)
            done = Failed(hasher_->Submit());
        if (!done)
            return done;
    }
    return {};
}

Status DiscStreamWriter::FlushPlain()
{
    if (gatheredBytes_ == 0)
        return {};
    // The buffer holds the data up to what was received.
    const uint64_t at = plan_.Placement().DiscOffset(received_ - gatheredBytes_);
    const size_t size = static_cast<size_t>(gatheredBytes_);
    gatheredBytes_ = 0;
    return WriteOut(at, gathered_.data(), size);
}

Status DiscStreamWriter::Flush()
{
    if (failure_)
        return *failure_;
    return {};
}

Status DiscStreamWriter::WriteHeader()
{
    if (plan_.kind == DiscKind::Hashed) {
        // Without a patch location the header is written as received, with no H3 table or content
        // hash filled in.
        if (Result<HeaderPatch> patch = FindHeaderPatch(header_.data())) {
            DiscPlan stored = plan_;
            stored.storedDataBytes = hasher_->Clusters() * kClusterSize;
            if (Status patched = Failed(PatchHeader(header_, *patch, h3_, stored)); !patched)
                return patched;
        }
    }
    // A header cut short is written only as far as it came.
    return WriteOut(plan_.Placement().DiscOffset(0), header_.data(),
                    static_cast<size_t>(std::min<uint64_t>(received_, header::kSize)));
}

Status DiscStreamWriter::Close()
{
    // Close runs once; a later call only repeats the first failure, if any.
    if (closed_)
        return failure_ ? Status(*failure_) : Status();
    closed_ = true;
    Status done = plan_.kind == DiscKind::Plain ? FlushPlain() : Failed(hasher_->Finish());
    const PartitionPlacement placement = plan_.Placement();
    // A hashed disc with data past the header ends after its last whole cluster; otherwise the
    // disc ends at its last received byte.
    const uint64_t end = placement.hashed && received_ > header::kSize ? placement.ClusterOffset(hasher_->Clusters())
                                                                       : placement.DiscOffset(received_);
    // Padded to the planned size only when the whole image came.
    const bool complete = received_ == header::kSize + plan_.dataBytes;
    // With nothing received no header or size is written. out_ is closed in every case, and an
    // earlier failure takes precedence over one from closing.
    if (done && received_ > 0) {
        done = WriteHeader();
        if (done)
            done = Failed(out_.SetSize(complete ? std::max(end, plan_.fileSize) : end));
    }
    Status closed = out_.Close();
    if (!done)
        return done;
    return Failed(closed);
}

} // namespace vantrel::disc
