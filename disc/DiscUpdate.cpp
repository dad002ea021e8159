/*
 * Applies a change to a partition image in place on the file that holds it. OpenImageForm picks
 * the form: a bare partition image, a hash-free disc, or a hashed disc whose header shows where
 * its H3 table and TMD content record lie. A form checks a change, gives its Footprint (every file
 * stretch the change writes, joined) and makes a ChangeWriter. Each writer puts new bytes at their
 * disc offsets and in the system area's copies, then Finish sets the file's length. The hashed
 * writer also rebuilds each touched group's hash areas, H3 entries and content record from the old
 * clusters plus the new data.
 */
#include "DiscUpdate.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "ClusterHashes.h"
#include "DiscImage.h"
#include "DiscPartition.h"
#include "core/base/HexText.h"
#include "core/format/Disc.h"
#include "core/format/PartitionHeader.h"

namespace vantrel::disc {

using namespace format;
using namespace format::disc;
using partition::kClusterHashSize;
using partition::kClusterPayload;
using partition::kClusterSize;
using update::ChangeSet;
using update::ChangeWriter;
using update::FileStretch;
using update::Stretch;

namespace {

// Hands `f` the runs of a stretch of the partition image that lie together
// on the disc: (disc offset, partition-image offset, length).
template <class F> void EachDiscRun(const PartitionPlacement& p, uint64_t offset, uint64_t length, F f)
{
    // Each run ends where ContiguousFrom says the disc stops holding the image contiguously. The
    // callback also gets the partition-image offset, so it can index its own buffer.
    while (length > 0) {
        const uint64_t run = std::min(length, p.ContiguousFrom(offset));
        f(p.DiscOffset(offset), offset, run);
        offset += run;
        length -= run;
    }
}

// Hands `f` the runs of the disc's system area that hold bytes of a stretch
// of the partition image: (disc offset, partition-image offset, length).
template <class F> void EachSystemAreaCopy(uint64_t offset, uint64_t length, F f)
{
    for (const SystemAreaCopy& c : SystemAreaCopies()) {
        // Intersects the stretch with each copy's range. Example: a copy of partition bytes 0x0 to
        // 0x100 and a stretch of 0x200 from 0x80 give one run of 0x80 bytes at the copy's disc
        // offset plus 0x80.
        const uint64_t from = std::max(offset, c.partitionOffset);
        const uint64_t to = std::min(offset + length, c.partitionOffset + c.length);
        if (from < to)
            f(c.discOffset + (from - c.partitionOffset), from, to - from);
    }
}

// Writes the system area's copies of `bytes`, new at partition-image `offset`.
Status WriteSystemAreaCopies(UpdateFile& file, uint64_t offset, std::span<const uint8_t> bytes)
{
    Status written;
    EachSystemAreaCopy(offset, bytes.size(), [&](uint64_t at, uint64_t from, uint64_t run) {
        // After a failed write the remaining copies are skipped and the first failure is returned.
        if (written)
            written = file.WriteAt(at, bytes.data() + (from - offset), static_cast<size_t>(run));
    });
    return written;
}

// Gives the file its length after the change, when that is another.
Status SetLength(UpdateFile& file, uint64_t length)
{
    Result<uint64_t> now = file.Size();
    if (!now)
        return now.TakeFailure();
    // SetSize is called only when the length differs.
    return *now == length ? Status() : file.SetSize(length);
}

// File stretches in offset order, apart: those that meet are joined.
std::vector<FileStretch> Joined(std::vector<FileStretch> stretches)
{
    std::sort(stretches.begin(), stretches.end(),
              [](const FileStretch& a, const FileStretch& b) { return a.offset < b.offset; });
    std::vector<FileStretch> joined;
    for (const FileStretch& s : stretches) {
        if (s.length == 0)
            continue;
        // Zero-length stretches are dropped, and those that overlap or just meet are merged:
        // {0,10}, {5,10} and {15,5} become {0,20}.
        if (!joined.empty() && s.offset <= joined.back().offset + joined.back().length)
            joined.back().length =
                std::max(joined.back().offset + joined.back().length, s.offset + s.length) - joined.back().offset;
        else
            joined.push_back(s);
    }
    return joined;
}

// Shared by both disc forms. It owns the view and reader taken from OpenDiscPartition and maps
// partition stretches to the disc through the view's placement.
class DiscUpdateForm : public update::ImageForm {
public:
    // info_ is read through view_ after the move, which works because view_ is declared before
    // info_.
    DiscUpdateForm(ImageSource& file, DiscPartition partition)
        : file_(file), view_(std::move(partition.view)), reader_(std::move(partition.reader)), info_(view_->Info())
    {}

    ImageSource& Partition() override { return *view_; }
    ImageReader& Reader() override { return *reader_; }

    Status Check(const ChangeSet& changes) override
    {
        const uint64_t length = NewFileLength(changes);
        // A change that would grow the disc past kDualLayerCapacity is refused before anything is
        // written.
        if (length > kDualLayerCapacity)
            return Fail(FailureKind::Refused, "the update would make the disc " + std::to_string(length) +
                                                  " bytes long, more than a disc holds (" +
                                                  std::to_string(kDualLayerCapacity) + ")");
        return {};
    }

    uint64_t NewFileLength(const ChangeSet& changes) override { return LengthAfter(changes); }
    PartitionPlacement Placement() const { return info_.Placement(); }

protected:
    // A padded disc keeps its size; any other ends with its data.
    uint64_t LengthAfter(const ChangeSet& changes) const
    {
        // A padded file keeps the larger of its size and the new data end, so data growing inside
        // the padding leaves the length alone. An unpadded file follows its data end up or down.
        const uint64_t end = DataEnd(changes.newLength);
        return Padded(changes) ? std::max(end, file_.Size()) : end;
    }
    // Where the partition's data ends on the disc, for a partition image of
    // `length` bytes.
    virtual uint64_t DataEnd(uint64_t length) const = 0;
    // Padded means the file already extends past where the old data ends.
    bool Padded(const ChangeSet& changes) const { return file_.Size() > DataEnd(changes.oldLength); }
    // The file stretches the partition stretches are written to (the system
    // area's copies of them too), and what a shorter disc gives up.
    std::vector<FileStretch> Mapped(const ChangeSet& changes) const
    {
        std::vector<FileStretch> stretches;
        // Disc runs and system area copies go into one list; their partition-image offset is not
        // needed here.
        const auto add = [&](uint64_t at, uint64_t, uint64_t run) { stretches.push_back({at, run}); };
        for (const Stretch& s : changes.stretches) {
            EachDiscRun(Placement(), s.offset, s.length, add);
            EachSystemAreaCopy(s.offset, s.length, add);
        }
        const uint64_t newLength = LengthAfter(changes);
        // When the file shrinks, the cut-off tail is part of the footprint.
        if (newLength < file_.Size())
            stretches.push_back({newLength, file_.Size() - newLength});
        return stretches;
    }

    ImageSource& file_;
    std::unique_ptr<DiscPartitionSource> view_;
    std::unique_ptr<ImageReader> reader_;
    DiscInfo info_;
};

// A hash-free disc: the partition's data lies straight on the disc.
class HashFreeDisc : public DiscUpdateForm {
public:
    using DiscUpdateForm::DiscUpdateForm;
    const char* Name() const override { return FormName(DiscKind::Plain); }
    std::vector<FileStretch> Footprint(const ChangeSet& changes) override { return Joined(Mapped(changes)); }
    std::unique_ptr<ChangeWriter> Writer(const ChangeSet& changes, UpdateFile& file) override;

protected:
    // On a hash-free disc the data ends at the disc offset of the image's end.
    uint64_t DataEnd(uint64_t length) const override { return Placement().DiscOffset(length); }
};

class HashFreeWriter : public ChangeWriter {
public:
    HashFreeWriter(HashFreeDisc& form, const ChangeSet& changes, UpdateFile& file, PartitionPlacement placement)
        : form_(form), changes_(changes), file_(file), placement_(placement)
    {}
    // Writes go straight through, first to the system area's copies and then to the disc runs,
    // stopping at the first failure.
    Status Write(uint64_t offset, std::span<const uint8_t> bytes) override
    {
        Status written = WriteSystemAreaCopies(file_, offset, bytes);
        EachDiscRun(placement_, offset, bytes.size(), [&](uint64_t at, uint64_t from, uint64_t run) {
            if (written)
                written = file_.WriteAt(at, bytes.data() + (from - offset), static_cast<size_t>(run));
        });
        return written;
    }
    // The writer holds changes by reference, so the ChangeSet must outlive it until Finish.
    Status Finish() override { return SetLength(file_, form_.NewFileLength(changes_)); }

private:
    HashFreeDisc& form_;
    const ChangeSet& changes_;
    UpdateFile& file_;
    PartitionPlacement placement_;
};

std::unique_ptr<ChangeWriter> HashFreeDisc::Writer(const ChangeSet& changes, UpdateFile& file)
{
    return std::make_unique<HashFreeWriter>(*this, changes, file, Placement());
}

// A hashed disc: the data in clusters, each group's hashes its own.
class HashedDisc : public DiscUpdateForm {
public:
    HashedDisc(ImageSource& file, DiscPartition partition, HeaderPatch patch)
        : DiscUpdateForm(file, std::move(partition)), patch_(patch)
    {}
    const char* Name() const override { return FormName(DiscKind::Hashed); }
    Status Check(const ChangeSet& changes) override;
    std::vector<FileStretch> Footprint(const ChangeSet& changes) override;
    std::unique_ptr<ChangeWriter> Writer(const ChangeSet& changes, UpdateFile& file) override;

    static uint64_t Clusters(uint64_t length)
    {
        // Counts the clusters that the data past the header fills, rounded up. A length of kSize +
        // kClusterPayload + 1 needs 2 clusters, and any length up to kSize needs none.
        return length <= header::kSize ? 0 : (length - header::kSize + kClusterPayload - 1) / kClusterPayload;
    }
    // The groups whose hashes the change gives anew (in order), and the
    // old ones it leaves no cluster.
    std::vector<uint64_t> Touched(const ChangeSet& changes) const;
    std::vector<uint64_t> Gone(const ChangeSet& changes) const;
    // Reads the clusters of group `g` the disc holds (`count` from its
    // first) as they stood, hash areas and all.
    Status ReadGroup(uint64_t g, size_t count, uint8_t* into);
    const HeaderPatch& Patch() const { return patch_; }

protected:
    // A hashed disc's data ends after its last cluster, including its hash area and any unused
    // payload.
    uint64_t DataEnd(uint64_t length) const override { return Placement().ClusterOffset(Clusters(length)); }

private:
    HeaderPatch patch_;
};

std::vector<uint64_t> HashedDisc::Touched(const ChangeSet& changes) const
{
    std::set<uint64_t> groups;
    for (const Stretch& s : changes.stretches) {
        // Stretches that lie wholly inside the header touch no group.
        if (s.End() <= header::kSize)
            continue;
        const uint64_t from = std::max(s.offset, header::kSize) - header::kSize;
        // Steps from a cluster to the start of the next group, so each group the stretch crosses
        // is added once without visiting every cluster.
        for (uint64_t c = from / kClusterPayload; c <= (s.End() - 1 - header::kSize) / kClusterPayload;
             c += kClustersPerGroup - c % kClustersPerGroup)
            groups.insert(c / kClustersPerGroup);
    }
    const uint64_t oldClusters = Clusters(changes.oldLength), newClusters = Clusters(changes.newLength);
    // A length change also rehashes every group from the one that holds the shorter image's last
    // cluster to the new last group. Example: with 64 clusters a group, 100 old and 200 new
    // clusters give groups 1 to 3.
    if (changes.newLength != changes.oldLength && newClusters != 0) {
        // The groups from the one the data ended in to the one it ends in.
        const uint64_t first = (std::min(oldClusters, newClusters) == 0 ? 0 : std::min(oldClusters, newClusters) - 1);
        for (uint64_t g = first / kClustersPerGroup; g <= (newClusters - 1) / kClustersPerGroup; ++g)
            groups.insert(g);
    }
    // A group with no cluster left is gone, not touched.
    std::vector<uint64_t> touched;
    // The set yields ascending order. Groups at or past the new cluster count hold nothing and are
    // left to Gone.
    for (const uint64_t g : groups) {
        if (g * kClustersPerGroup < newClusters)
            touched.push_back(g);
    }
    return touched;
}

std::vector<uint64_t> HashedDisc::Gone(const ChangeSet& changes) const
{
    std::vector<uint64_t> gone;
    // Group counts round up, so 65 clusters make 2 groups; every old group past the new count is
    // gone.
    const uint64_t oldGroups = (Clusters(changes.oldLength) + kClustersPerGroup - 1) / kClustersPerGroup;
    const uint64_t newGroups = (Clusters(changes.newLength) + kClustersPerGroup - 1) / kClustersPerGroup;
    for (uint64_t g = newGroups; g < oldGroups; ++g)
        gone.push_back(g);
    return gone;
}

Status HashedDisc::ReadGroup(uint64_t g, size_t count, uint8_t* into)
{
    // Reads count whole clusters, hash areas included, from the group's first cluster. A read
    // failure becomes Unreadable, naming the group and its offset.
    const uint64_t at = Placement().ClusterOffset(g * kClustersPerGroup);
    if (Status read = file_.ReadAt(at, into, count * kClusterSize); !read)
        return Fail(FailureKind::Unreadable,
                    "cannot read group " + std::to_string(g) + " at " + Hex(at) + ": " + read.failure().text);
    return {};
}

Status HashedDisc::Check(const ChangeSet& changes)
{
    if (Status holds = DiscUpdateForm::Check(changes); !holds)
        return holds;
    // Every group whose hashes are reused must hold what they say.
    const uint64_t oldClusters = Clusters(changes.oldLength);
    // The stored H3 table is in the reader's header at the patch's offset, one digest per group.
    const uint8_t* h3 = reader_->Header().data() + patch_.h3Offset;
    std::vector<uint8_t> group(kGroupSize);
    // Before any write, each touched group's existing clusters are checked against their own
    // hashes and the H3 entry, since the writer rebuilds on them. Touched is ascending, so the
    // first group past the old data ends the loop.
    for (const uint64_t g : Touched(changes)) {
        if (g * kClustersPerGroup >= oldClusters)
            break;
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(kClustersPerGroup, oldClusters - g * kClustersPerGroup));
        if (Status read = ReadGroup(g, count, group.data()); !read)
            return read;
        GroupHashes computed;
        if (Status hashed = HashGroup(group.data(), count, computed); !hashed)
            return hashed;
        for (size_t i = 0; i < count; ++i) {
            // A failed ClusterFault passes its failure on. A fault text marks the cluster as
            // corrupt and refuses the whole update.
            Result<const char*> fault =
                ClusterFault(group.data() + i * kClusterSize, i, computed.Area(i), h3 + g * kDigestSize);
            if (!fault)
                return fault.TakeFailure();
            if (*fault)
                return Fail(FailureKind::Corrupt,
                            "group " + std::to_string(g) + " (cluster " + std::to_string(g * kClustersPerGroup + i) +
                                " at " + Hex(Placement().ClusterOffset(g * kClustersPerGroup + i)) + "): " + *fault +
                                "; the update does not reuse hashes that do "
                                "not hold");
        }
    }
    return {};
}

std::vector<FileStretch> HashedDisc::Footprint(const ChangeSet& changes)
{
    std::vector<FileStretch> stretches = Mapped(changes);
    const uint64_t newClusters = Clusters(changes.newLength);
    // Every cluster of a touched group up to the new end has its hash area rewritten, even when
    // its data is unchanged.
    for (const uint64_t g : Touched(changes)) {
        for (uint64_t c = g * kClustersPerGroup; c < std::min((g + 1) * kClustersPerGroup, newClusters); ++c)
            stretches.push_back({Placement().ClusterOffset(c), kClusterHashSize});
    }
    // H3 entries are rewritten with new digests for touched groups and with zeros for gone ones.
    std::vector<uint64_t> entries = Touched(changes);
    const std::vector<uint64_t> gone = Gone(changes);
    entries.insert(entries.end(), gone.begin(), gone.end());
    const uint64_t partition = info_.partitionOffset;
    for (const uint64_t g : entries)
        stretches.push_back({partition + patch_.h3Offset + g * kDigestSize, kDigestSize});
    // The content record from its size field to its end is always written, as it carries the
    // stored size and the table's hash.
    stretches.push_back(
        {partition + patch_.contentOffset + tmd::kContentSizeAt, tmd::kContentRecordSize - tmd::kContentSizeAt});
    // A shorter last cluster: its data past the end becomes zeros.
    if (changes.newLength < changes.oldLength && newClusters != 0) {
        const uint64_t end = Placement().DiscOffset(changes.newLength);
        stretches.push_back({end, Placement().ClusterOffset(newClusters) - end});
    }
    return Joined(std::move(stretches));
}

class HashedWriter : public ChangeWriter {
public:
    // header_ is the writer's own copy of the partition header. Runs and flushes change it, and
    // Finish writes it back in pieces.
    HashedWriter(HashedDisc& form, const ChangeSet& changes, UpdateFile& file)
        : form_(form), changes_(changes), file_(file), placement_(form.Placement()), header_(form.Reader().Header()),
          touched_(form.Touched(changes)), newClusters_(HashedDisc::Clusters(changes.newLength)),
          oldClusters_(HashedDisc::Clusters(changes.oldLength)), group_(kGroupSize)
    {}

    Status Write(uint64_t offset, std::span<const uint8_t> bytes) override
    {
        // System area copies are written directly. Partition bytes go through WriteRun, which also
        // feeds the group being rebuilt.
        Status written = WriteSystemAreaCopies(file_, offset, bytes);
        EachDiscRun(placement_, offset, bytes.size(), [&](uint64_t at, uint64_t from, uint64_t run) {
            if (written)
                written = WriteRun(at, from, bytes.data() + (from - offset), static_cast<size_t>(run));
        });
        return written;
    }

    Status Finish() override
    {
        // The group being filled is flushed first. Touched groups that no write reached, such as
        // those touched only by the length change, are then loaded from the disc and rehashed.
        if (Status flushed = FlushGroup(); !flushed)
            return flushed;
        for (const uint64_t g : touched_) {
            if (done_.count(g) == 0) {
                if (Status loaded = LoadGroup(g); !loaded)
                    return loaded;
                if (Status flushed = FlushGroup(); !flushed)
                    return flushed;
            }
        }
        // The header: the H3 entries of the groups gone are zeros; the TMD
        // content record gives the table's hash and the stored size.
        const HeaderPatch& patch = form_.Patch();
        // Gone groups get zero H3 entries before the table is hashed into the content record.
        for (const uint64_t g : form_.Gone(changes_))
            std::memset(header_.data() + patch.h3Offset + g * kDigestSize, 0, kDigestSize);
        const std::vector<uint8_t> h3(header_.begin() + static_cast<std::ptrdiff_t>(patch.h3Offset),
                                      header_.begin() + static_cast<std::ptrdiff_t>(patch.h3Offset + header::kH3Size));
        DiscPlan stored;
        stored.kind = DiscKind::Hashed;
        // Only the kind and stored size are set in this plan; the stored size counts whole
        // clusters, hash areas included.
        stored.storedDataBytes = newClusters_ * kClusterSize;
        if (Status patched = PatchHeader(header_, patch, h3, stored); !patched)
            return patched;
        std::vector<FileStretch> parts;
        // Only header bytes that can have changed go to the disc, as Footprint lists them: changed
        // stretches inside the header, the rewritten H3 entries, and the content record's tail.
        for (const Stretch& s : changes_.stretches) {
            if (s.offset < header::kSize)
                parts.push_back({s.offset, std::min(s.End(), header::kSize) - s.offset});
        }
        for (const uint64_t g : touched_)
            parts.push_back({patch.h3Offset + g * kDigestSize, kDigestSize});
        for (const uint64_t g : form_.Gone(changes_))
            parts.push_back({patch.h3Offset + g * kDigestSize, kDigestSize});
        parts.push_back({patch.contentOffset + tmd::kContentSizeAt, tmd::kContentRecordSize - tmd::kContentSizeAt});
        for (const FileStretch& part : parts) {
            // A header offset maps to the file at partitionOffset plus that offset.
            if (Status written = file_.WriteAt(placement_.partitionOffset + part.offset, header_.data() + part.offset,
                                               static_cast<size_t>(part.length));
                !written)
                return written;
        }
        return SetLength(file_, form_.NewFileLength(changes_));
    }

private:
    Status WriteRun(uint64_t at, uint64_t from, const uint8_t* data, size_t size)
    {
        // Header bytes are only gathered here; they reach the disc in Finish, after the patch.
        if (from < header::kSize) {
            std::memcpy(header_.data() + from, data, size);
            return {};
        }
        // Within one cluster's data: into its group, and onto the disc.
        const uint64_t cluster = (from - header::kSize) / kClusterPayload;
        const uint64_t g = cluster / kClustersPerGroup;
        // Moving to another group flushes the one held and loads the new one. A group met again is
        // reloaded from the disc, which already holds the data written to it.
        if (g != groupIndex_ || !loaded_) {
            if (Status flushed = FlushGroup(); !flushed)
                return flushed;
            if (Status loaded = LoadGroup(g); !loaded)
                return loaded;
        }
        const uint64_t within = (from - header::kSize) % kClusterPayload;
        // Example: from = kSize + 65 × kClusterPayload + 10 lies in cluster 65, which is group 1
        // and buffer slot 1, 10 bytes past that cluster's hash area.
        std::memcpy(group_.data() + (cluster % kClustersPerGroup) * kClusterSize + kClusterHashSize + within, data,
                    size);
        // Data is written at once; only the hash areas wait for the flush.
        return file_.WriteAt(at, data, size);
    }

    Status LoadGroup(uint64_t g)
    {
        const uint64_t first = g * kClustersPerGroup;
        // Only clusters the disc held before the change are read. The rest of the buffer,
        // including a whole group past the old data, starts as zeros.
        const size_t old = first >= oldClusters_
                               ? 0
                               : static_cast<size_t>(std::min<uint64_t>(kClustersPerGroup, oldClusters_ - first));
        std::fill(group_.begin(), group_.end(), uint8_t{0});
        if (old != 0) {
            if (Status read = form_.ReadGroup(g, old, group_.data()); !read)
                return read;
        }
        groupIndex_ = g;
        loaded_ = true;
        return {};
    }

    // Hashes the group held and writes its hash areas (and, when the data
    // ends in it, the zeros after its end).
    Status FlushGroup()
    {
        if (!loaded_)
            return {};
        loaded_ = false;
        const uint64_t g = groupIndex_;
        // A group is marked done even when it has no clusters left, so Finish does not load it
        // again.
        done_.insert(g);
        const uint64_t first = g * kClustersPerGroup;
        if (first >= newClusters_)
            return {};
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kClustersPerGroup, newClusters_ - first));
        if (first + count == newClusters_ && changes_.newLength < changes_.oldLength) {
            // Past the end of the data in its last cluster: zeros.
            const uint64_t tail = (changes_.newLength - header::kSize) % kClusterPayload;
            if (tail != 0) {
                uint8_t* last = group_.data() + (count - 1) * kClusterSize + kClusterHashSize;
                std::memset(last + tail, 0, kClusterPayload - tail);
                if (Status zeroed = file_.WriteAt(placement_.ClusterOffset(newClusters_ - 1) + kClusterHashSize + tail,
                                                  last + tail, kClusterPayload - tail);
                    !zeroed)
                    return zeroed;
            }
        }
        // Only the count clusters of new data are hashed. Each hash area is written at its
        // cluster's start, and the group's H3 digest goes into the header copy.
        GroupHashes hashes;
        if (Status hashed = HashGroup(group_.data(), count, hashes); !hashed)
            return hashed;
        for (size_t i = 0; i < count; ++i) {
            if (Status written = file_.WriteAt(placement_.ClusterOffset(first + i), hashes.Area(i), kClusterHashSize);
                !written)
                return written;
        }
        std::memcpy(header_.data() + form_.Patch().h3Offset + g * kDigestSize, hashes.h3.data(), kDigestSize);
        return {};
    }

    HashedDisc& form_;
    const ChangeSet& changes_;
    UpdateFile& file_;
    PartitionPlacement placement_;
    std::vector<uint8_t> header_;
    std::vector<uint64_t> touched_;
    uint64_t newClusters_, oldClusters_;
    std::vector<uint8_t> group_;
    uint64_t groupIndex_ = 0;
    bool loaded_ = false;
    std::set<uint64_t> done_;
};

std::unique_ptr<ChangeWriter> HashedDisc::Writer(const ChangeSet& changes, UpdateFile& file)
{
    return std::make_unique<HashedWriter>(*this, changes, file);
}

} // namespace

Result<std::unique_ptr<update::ImageForm>> OpenImageForm(ImageSource& file)
{
    // A file without the disc magic is taken as a bare partition image.
    Result<bool> isDisc = LooksLikeDisc(file);
    if (!isDisc)
        return isDisc.TakeFailure();
    if (!*isDisc) {
        Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(file);
        if (!reader)
            return reader.TakeFailure();
        return std::unique_ptr<update::ImageForm>(std::make_unique<update::PlainImageForm>(file, std::move(*reader)));
    }
    Result<DiscPartition> partition = OpenDiscPartition(file);
    if (!partition)
        return partition.TakeFailure();
    // When finding the partition's end opened no reader, one is opened on the view, and its
    // failure is reported as the data partition's.
    if (!partition->reader) {
        Result<std::unique_ptr<ImageReader>> reader = ImageReader::Open(*partition->view);
        if (!reader)
            return Fail(reader.failure().kind, "its data partition: " + reader.failure().text);
        partition->reader = std::move(*reader);
    }
    if (partition->view->Info().kind == DiscKind::Plain)
        return std::unique_ptr<update::ImageForm>(std::make_unique<HashFreeDisc>(file, std::move(*partition)));
    // A hashed disc is updated only when its header shows where the H3 table and content record
    // lie.
    Result<HeaderPatch> patch = FindHeaderPatch(partition->reader->Header().data());
    if (!patch)
        return patch.TakeFailure();
    return std::unique_ptr<update::ImageForm>(std::make_unique<HashedDisc>(file, std::move(*partition), *patch));
}

} // namespace vantrel::disc
