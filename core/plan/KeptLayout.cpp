#include "core/plan/KeptLayout.h"

#include <algorithm>

#include "core/base/HexText.h"
#include "core/format/Apploader.h"
#include "core/format/FileSlots.h"
#include "core/format/Fst.h"
#include "core/format/Partition.h"
#include "core/messages/Messages.h"
#include "core/plan/KeptPairing.h"
#include "core/plan/KeptRooms.h"
#include "core/plan/KeptTable.h"

// The plan of a kept layout, step by step: each step takes what the steps
// before it gave and gives what it found.
namespace vantrel {

using namespace format;
using namespace kept;

namespace {

// A file of the old layout that does not keep its offset.
struct Moving {
    uint32_t entry; // in the tree
    uint64_t from;
    std::string why;
};

// Why something of `size` bytes cannot stay at `start` in `room`; empty when
// it can.
std::string Unfit(uint64_t start, uint64_t size, const Rooms::Room& room, uint64_t apploaderEnd)
{
    if (size == 0)
        return {};
    if (start < apploaderEnd)
        return "the apploader now reaches to " + Hex(apploaderEnd);
    if (room.end != kUnbounded && size > room.end - start)
        return "it outgrew its room (" + Hex(room.end - start) + " bytes, up to " + Hex(room.end) + ")";
    return {};
}

// The files that keep their offsets, placed in the tree; the others are
// placed behind everything later.
struct Keeps {
    std::vector<bool> placed;      // by tree entry: its offset is in the tree
    std::vector<bool> ownPiece;    // by tree entry: its data is a piece of its own
    std::vector<Moving> moving;    // old files that do not keep their offsets
    std::vector<uint32_t> revived; // kept files that had no bytes in the old layout
    uint32_t files = 0;            // of the tree
    uint32_t added = 0;            // new to it
    uint32_t paired = 0;           // of the old layout
};

// Which files of the tree keep their old offsets. Files that shared a slot
// keep it together only while they hold the same bytes; the first in the old
// order holds it.
Result<Keeps> KeepWhatFits(const SizedTree& tree, const OldTable& old, const Rooms& rooms,
                           const std::vector<uint32_t>& oldOf, uint64_t apploaderEnd, const SameData& sameData,
                           TreePaths& paths)
{
    Keeps keeps;
    keeps.placed.assign(tree.Count(), false);
    keeps.ownPiece.assign(tree.Count(), false);
    const auto keep = [&](uint32_t s, uint64_t start, bool ownPiece) {
        tree.Place(s, start);
        keeps.placed[s] = true;
        keeps.ownPiece[s] = ownPiece;
    };
    struct Sharer {
        uint64_t start;
        uint32_t old, entry;
    };
    std::vector<Sharer> sharers;
    for (uint32_t s = 1; s < tree.Count(); ++s) {
        const fst::Entry e = tree.At(s);
        if (e.IsDirectory())
            continue;
        ++keeps.files;
        const uint32_t o = oldOf[s];
        if (o == kNone) {
            ++keeps.added;
            continue;
        }
        ++keeps.paired;
        const fst::Entry was = old.At(o);
        const uint64_t start = UnpackOffset(was.dataOffset);
        const Rooms::Room room = rooms.RoomAt(start, was.size != 0);
        if (std::string why = Unfit(start, e.size, room, apploaderEnd); !why.empty()) {
            keeps.moving.push_back({s, start, std::move(why)});
        } else if (e.size != 0 && room.shared) {
            sharers.push_back({start, o, s});
        } else {
            keep(s, start, e.size != 0);
            if (e.size != 0 && was.size == 0)
                keeps.revived.push_back(s);
        }
    }
    const auto byStart = [](const Sharer& a, const Sharer& b) {
        return a.start != b.start ? a.start < b.start : a.old < b.old;
    };
    if (!std::is_sorted(sharers.begin(), sharers.end(), byStart))
        std::sort(sharers.begin(), sharers.end(), byStart);
    for (size_t first = 0, next = 0; first < sharers.size(); first = next) {
        const Sharer& holder = sharers[first];
        keep(holder.entry, holder.start, true);
        for (next = first + 1; next < sharers.size() && sharers[next].start == holder.start; ++next) {
            const Sharer& other = sharers[next];
            Result<bool> same = tree.SizeOf(holder.entry) == tree.SizeOf(other.entry)
                                    ? sameData(holder.entry, other.entry)
                                    : Result<bool>(false);
            if (!same)
                return same.TakeFailure();
            if (*same)
                keep(other.entry, other.start, false);
            else
                keeps.moving.push_back(
                    {other.entry, other.start,
                     "it shared its data with " + paths.Relative(holder.entry) + ", which it no longer matches"});
        }
    }
    return keeps;
}

// Where main.dol and the FST go, and whether they keep their old places.
struct SystemPlaces {
    uint64_t dolOffset = 0, fstOffset = 0;
    std::string dolWhy, fstWhy; // why each moved; empty while kept
    bool DolKept() const { return dolWhy.empty(); }
    bool FstKept() const { return fstWhy.empty(); }
};

SystemPlaces KeepSystemPieces(const LayoutToKeep& old, const Rooms& rooms, uint64_t dolSize, uint64_t tableBytes,
                              uint64_t apploaderEnd)
{
    SystemPlaces places;
    places.dolOffset = old.dolOffset;
    places.fstOffset = old.fstOffset;
    places.dolWhy = Unfit(old.dolOffset, dolSize, rooms.RoomAt(old.dolOffset, true), apploaderEnd);
    places.fstWhy = Unfit(old.fstOffset, tableBytes, rooms.RoomAt(old.fstOffset, true), apploaderEnd);
    return places;
}

// A file that had no bytes in the old layout has a room that no old file,
// FST or main.dol starts in, but a piece in front of it may have grown into
// it, and so may another such file: those it meets move (of two at one
// place, the later in the old FST's order). Everything else kept lies apart
// by its room.
void SeparateRevived(const SizedTree& tree, const std::vector<uint32_t>& oldOf, Keeps& keeps,
                     const SystemPlaces& places, uint64_t dolSize, uint64_t tableBytes)
{
    if (keeps.revived.empty())
        return;
    struct Stretch {
        uint64_t start, end;
        bool revived;
        uint32_t old;   // the old entry, for the order at one place
        uint32_t entry; // a file's, or kNone for main.dol and the FST
    };
    std::vector<bool> revived(tree.Count(), false);
    for (const uint32_t s : keeps.revived)
        revived[s] = true;
    std::vector<Stretch> kept;
    if (places.DolKept())
        kept.push_back({places.dolOffset, places.dolOffset + dolSize, false, 0, kNone});
    if (places.FstKept())
        kept.push_back({places.fstOffset, places.fstOffset + tableBytes, false, 0, kNone});
    for (uint32_t s = 1; s < tree.Count(); ++s) {
        if (keeps.ownPiece[s])
            kept.push_back({tree.OffsetOf(s), tree.OffsetOf(s) + RoundUp(tree.SizeOf(s), fst::kSlotAlign), revived[s],
                            oldOf[s], s});
    }
    // At one start, what had bytes there comes first.
    std::sort(kept.begin(), kept.end(), [](const Stretch& a, const Stretch& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.revived != b.revived ? !a.revived : a.old < b.old;
    });
    uint64_t end = 0;
    for (const Stretch& piece : kept) {
        if (piece.revived && piece.start < end) {
            keeps.placed[piece.entry] = false;
            keeps.ownPiece[piece.entry] = false;
            keeps.moving.push_back({piece.entry, piece.start, "another piece now reaches to " + Hex(end)});
            continue;
        }
        end = std::max(end, piece.end);
    }
}

// Places main.dol and the FST where they move, then every file not placed
// yet (moved or new) in the new FST's order, behind the last byte in use. A
// placement past what the stored offsets can say is refused. Gives where the
// data of the last file with bytes ends.
Result<uint64_t> PlaceTheRest(const SizedTree& tree, const std::vector<uint32_t>& order, Keeps& keeps,
                              SystemPlaces& places, uint64_t cursor, uint64_t dolSize, uint64_t tableBytes)
{
    uint64_t dataEnd = 0;
    for (uint32_t s = 1; s < tree.Count(); ++s) {
        if (keeps.ownPiece[s])
            dataEnd = std::max(dataEnd, tree.OffsetOf(s) + RoundUp(tree.SizeOf(s), fst::kSlotAlign));
    }
    cursor = std::max(cursor, dataEnd);
    if (places.DolKept())
        cursor = std::max(cursor, places.dolOffset + dolSize);
    if (places.FstKept())
        cursor = std::max(cursor, places.fstOffset + tableBytes);
    if (!places.DolKept()) {
        places.dolOffset = RoundUp(cursor, partition::kPieceAlign);
        cursor = places.dolOffset + dolSize;
    }
    if (!places.FstKept()) {
        places.fstOffset = RoundUp(cursor, partition::kPieceAlign);
        cursor = places.fstOffset + tableBytes;
    }
    cursor = RoundUp(cursor, fst::kSlotAlign);
    for (const uint32_t s : order) {
        if (s == 0 || keeps.placed[s] || tree.At(s).IsDirectory())
            continue;
        if (cursor > kLargestPackedBytes)
            return Fail(FailureKind::Refused, messages::LayoutTooLarge());
        tree.Place(s, cursor);
        keeps.placed[s] = true;
        const uint32_t size = tree.SizeOf(s);
        keeps.ownPiece[s] = size != 0;
        cursor += RoundUp(size, fst::kSlotAlign);
        if (size != 0)
            dataEnd = cursor;
    }
    return dataEnd;
}

// The pieces by offset: the ones in front of the apploader's end, main.dol,
// the FST and its name table, and every file with a piece of its own.
std::vector<uint32_t> PiecesByOffset(const SizedTree& tree, const Keeps& keeps, const PartitionLayout& layout)
{
    std::vector<uint32_t> pieces;
    pieces.reserve(7 + static_cast<size_t>(std::count(keeps.ownPiece.begin(), keeps.ownPiece.end(), true)));
    for (const PieceKind kind : {PieceKind::Header, PieceKind::Boot, PieceKind::Bi2, PieceKind::Apploader,
                                 PieceKind::Dol, PieceKind::Fst, PieceKind::Names})
        pieces.push_back(PartitionPlan::SystemPiece(kind));
    for (uint32_t s = 1; s < tree.Count(); ++s) {
        if (keeps.ownPiece[s])
            pieces.push_back(s);
    }
    const auto offsetOf = [&](uint32_t id) -> uint64_t {
        if (id == PartitionPlan::SystemPiece(PieceKind::Dol))
            return layout.dolOffset;
        if (id == PartitionPlan::SystemPiece(PieceKind::Fst))
            return layout.fstOffset;
        if (id == PartitionPlan::SystemPiece(PieceKind::Names))
            return layout.fstOffset + layout.fstSize;
        if (id >= PartitionPlan::SystemPiece(PieceKind::Header))
            return 0; // in front of the apploader's end, in their order
        return tree.OffsetOf(id);
    };
    // Kept where they were, placed in the order of the listing: usually in
    // offset order already.
    const auto byOffset = [&](uint32_t a, uint32_t b) { return offsetOf(a) < offsetOf(b); };
    if (!std::is_sorted(pieces.begin(), pieces.end(), byOffset))
        std::stable_sort(pieces.begin(), pieces.end(), byOffset);
    return pieces;
}

// The layout's fields for the places found.
Result<PartitionLayout> LayoutOf(const LayoutToKeep& old, const PlanInputs& in, uint64_t tableBytes,
                                 const SystemPlaces& places, uint64_t dataEnd)
{
    const uint64_t apploaderEnd = apploader::kOffset + in.apploaderSize;
    PartitionLayout l;
    l.apploaderSize = in.apploaderSize;
    l.dolSize = in.dolSize;
    l.fstSize = uint64_t{in.tree.Count()} * fst::kEntrySize;
    l.namesSize = tableBytes - l.fstSize;
    l.fstMaxSize = old.fstMaxSize;
    l.dolOffset = places.dolOffset;
    l.fstOffset = places.fstOffset;
    const uint64_t fstEnd = l.fstOffset + tableBytes;
    const uint64_t lastOther = std::max({apploaderEnd, l.dolOffset + l.dolSize, dataEnd});
    l.totalSize = DataEnd(std::max(fstEnd, lastOther), fstEnd >= lastOther);
    FinishLayout(l);
    if (!LayoutFitsFields(l))
        return Fail(FailureKind::Refused, messages::LayoutTooLarge());
    return l;
}

// Where the files' data starts and what it takes; an empty file whose place
// lies past the end takes the end, as a reader expects every file inside
// (one of the old layout has then moved, a new one is new).
void SettleFiles(const SizedTree& tree, const std::vector<uint32_t>& oldOf, Keeps& keeps, PartitionLayout& l)
{
    l.dataStart = l.totalSize;
    for (uint32_t s = 1; s < tree.Count(); ++s) {
        const fst::Entry e = tree.At(s);
        if (e.IsDirectory())
            continue;
        const uint64_t at = UnpackOffset(e.dataOffset);
        if (keeps.ownPiece[s]) {
            l.dataStart = std::min(l.dataStart, at);
            l.dataSize += RoundUp(e.size, fst::kSlotAlign);
        } else if (at > l.totalSize) {
            tree.Place(s, l.totalSize);
            if (oldOf[s] != kNone)
                keeps.moving.push_back({s, at, "its old place lies past the end of the partition data now"});
        }
    }
}

// What moved, in the order of the new offsets, and the counts: every file of
// the tree is kept, moved or new.
void ReportMoves(const SizedTree& tree, std::vector<Moving> moving, const Keeps& keeps, uint32_t oldFiles,
                 TreePaths& paths, KeptLayoutReport& report)
{
    std::sort(moving.begin(), moving.end(), [&](const Moving& a, const Moving& b) {
        return tree.OffsetOf(a.entry) != tree.OffsetOf(b.entry) ? tree.OffsetOf(a.entry) < tree.OffsetOf(b.entry)
                                                                : a.entry < b.entry;
    });
    for (Moving& m : moving)
        report.moves.push_back(
            {paths.Relative(m.entry), m.from, tree.OffsetOf(m.entry), tree.SizeOf(m.entry), std::move(m.why)});
    report.moved = static_cast<uint32_t>(report.moves.size());
    report.kept = keeps.paired - report.moved;
    report.added = keeps.added;
    report.gone = oldFiles - keeps.paired;
}

uint32_t FilesOf(const OldTable& table)
{
    uint32_t files = 0;
    for (uint32_t o = 1; o < table.Count(); ++o)
        files += !table.At(o).IsDirectory();
    return files;
}

} // namespace

Result<PlannedPartition> PlanKeptLayout(LayoutToKeep old, PlanInputs in, TreePaths& paths, const SameData& sameData)
{
    const SizedTree& tree = in.tree;
    const uint64_t apploaderEnd = apploader::kOffset + in.apploaderSize;
    OldTable table(std::move(old.table));
    const uint32_t oldFiles = FilesOf(table);
    KeptLayoutReport report;
    Pairing pairing = PairWithOld(tree, table, paths);
    report.kindChanges = std::move(pairing.kindChanges);
    // The names are paired: what the new FST keeps of them is where each
    // lies, which the entries say.
    table.DropNames();
    const Result<uint64_t> tableBytes = KeptTableBytes(tree, pairing.oldOf, table.NamesBytes());
    if (!tableBytes)
        return tableBytes.failure();

    Result<Keeps> keeps = Keeps{};
    SystemPlaces places;
    uint64_t lastEnd = 0;
    {
        // The old layout's rooms, while the places are decided.
        const Rooms rooms(table, SortedFileSlots(table.Table()), old.dolOffset, old.fstOffset, old.fstSize, in.dolSize);
        keeps = KeepWhatFits(tree, table, rooms, pairing.oldOf, apploaderEnd, sameData, paths);
        if (!keeps)
            return keeps.TakeFailure();
        places = KeepSystemPieces(old, rooms, in.dolSize, *tableBytes, apploaderEnd);
        SeparateRevived(tree, pairing.oldOf, *keeps, places, in.dolSize, *tableBytes);
        report.oldEnd = rooms.OldEnd();
        lastEnd = rooms.LastEnd();
    }
    std::vector<uint32_t> order = OrderLikeOld(tree, pairing.oldOf);
    const Result<uint64_t> dataEnd =
        PlaceTheRest(tree, order, *keeps, places, std::max(apploaderEnd, lastEnd), in.dolSize, *tableBytes);
    if (!dataEnd)
        return dataEnd.failure();
    Result<PartitionLayout> layout = LayoutOf(old, in, *tableBytes, places, *dataEnd);
    if (!layout)
        return layout.TakeFailure();
    SettleFiles(tree, pairing.oldOf, *keeps, *layout);
    ReportMoves(tree, std::move(keeps->moving), *keeps, oldFiles, paths, report);
    report.dol = {"main.dol", old.dolOffset, places.dolOffset, in.dolSize, places.dolWhy};
    report.fst = {"the FST", old.fstOffset, places.fstOffset, *tableBytes, places.fstWhy};
    report.newEnd = layout->totalSize;
    NameOffsets names = NameOffsetsOf(std::move(table), tree, std::move(pairing.oldOf), order);

    PlannedPartition planned;
    PartitionPlan& plan = planned.plan;
    plan.layout = *layout;
    plan.tree = tree;
    plan.header = std::move(in.header);
    plan.boot = std::move(in.boot);
    PatchPartitionHeader(plan.header.data(), plan.layout);
    PatchBootBin(plan.boot.data(), plan.layout);
    std::vector<uint32_t> pieces = PiecesByOffset(tree, *keeps, plan.layout);
    plan.SetPieces(std::move(pieces), std::move(keeps->ownPiece));
    plan.MakeTables(std::make_unique<KeptTable>(tree, std::move(order), std::move(names.of), names.rootParent,
                                                plan.layout.namesSize));
    if (Status apart = CheckPiecesApart(plan); !apart)
        return apart.TakeFailure();
    planned.kept = std::make_shared<const KeptLayoutReport>(std::move(report));
    return planned;
}

Result<PlannedPartition> KeptLayout::Plan(PlanInputs inputs, PlanServices& services) const
{
    Result<LayoutToKeep> old =
        LoadLayoutToKeep(services.files, fstPath_, bootPath_, inputs.boot.data(), DataBoundOf(inputs.header.data()));
    if (!old)
        return old.TakeFailure();
    return PlanKeptLayout(std::move(*old), std::move(inputs), services.paths, services.sameData);
}

} // namespace vantrel
