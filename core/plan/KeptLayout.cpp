#include "core/plan/KeptLayout.h"

#include <algorithm>
#include <cstring>

#include "core/base/HexText.h"
#include "core/base/PathJoin.h"
#include "core/format/Apploader.h"
#include "core/format/Fst.h"
#include "core/format/Partition.h"
#include "core/messages/Messages.h"

namespace vantrel {

using namespace format;

namespace {

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint64_t kUnbounded = UINT64_MAX;

// The sized tree: written by the sizing pass, so its indices and names hold.
class Tree {
public:
    explicit Tree(const SizedTree& t) : t_(t) {}
    uint32_t Count() const { return t_.entryCount; }
    fst::Entry At(uint32_t i) const { return fst::LoadEntry(t_.fst + uint64_t{i} * fst::kEntrySize); }
    std::string_view Name(uint32_t i) const { return NameAt(i); }
    // The NUL-terminated name, without measuring it.
    const char* NameAt(uint32_t i) const { return reinterpret_cast<const char*>(t_.names + At(i).nameOffset); }

private:
    const SizedTree& t_;
};

// The old FST, checked whole when it was loaded: its bytes alone, which
// become the new FST's buffer at the end.
class OldTable {
public:
    explicit OldTable(std::vector<uint8_t> bytes)
        : bytes_(std::move(bytes)), count_(static_cast<uint32_t>(fst::kEntryCount.Get(bytes_.data())))
    {}
    uint32_t Count() const { return count_; }
    fst::Entry At(uint32_t i) const { return fst::LoadEntry(bytes_.data() + uint64_t{i} * fst::kEntrySize); }
    std::string_view Name(uint32_t i) const
    {
        return reinterpret_cast<const char*>(bytes_.data() + uint64_t{count_} * fst::kEntrySize + At(i).nameOffset);
    }
    std::vector<uint8_t> Release() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    uint32_t count_;
};

// The entry after `i` and everything below it: the next in its directory
// (or the directory's end).
template <class Table> uint32_t NextSibling(const Table& table, uint32_t i)
{
    const fst::Entry e = table.At(i);
    return e.IsDirectory() ? e.NextIndex() : i + 1;
}

// Where the old layout's pieces and files lie, and so how far each of them
// may grow in place: up to where the next one starts.
class Rooms {
public:
    Rooms(const LayoutToKeep& old, const OldTable& table, uint64_t dolSize)
        : table_(table),
          files_(old.slots), fst_{old.fstOffset, old.fstOffset + old.fstSize}, dol_{old.dolOffset, old.dolOffset}
    {
        // The old main.dol's length is not recorded: it is taken as the
        // current one's, up to the next start.
        dol_.end = old.dolOffset + std::min(dolSize, NextStart(old.dolOffset) - old.dolOffset);
        lastEnd_ = std::max(fst_.end, dol_.end);
        for (const uint32_t file : files_)
            lastEnd_ = std::max(lastEnd_, RoundUp(End(file), fst::kSlotAlign));
    }

    struct Room {
        uint64_t end; // where the next piece or file of the old layout starts; kUnbounded after the last
        bool shared;  // another file's slot starts where this one does
    };
    // The room of something at `start`. Something that had no bytes there
    // (an empty file) has no room where another's data lies.
    Room RoomAt(uint64_t start, bool hadBytes) const
    {
        if (!hadBytes)
            return {Covered(start) ? start : NextStart(start), false};
        const auto next = After(start);
        return {NextStart(start, next), next - files_.begin() >= 2 && Start(*std::prev(next, 2)) == start};
    }
    // Where the old layout's data ended, and the end of its last piece.
    uint64_t OldEnd() const { return DataEnd(lastEnd_, fst_.end == lastEnd_); }
    uint64_t LastEnd() const { return lastEnd_; }

private:
    using Slot = std::vector<uint32_t>::const_iterator;
    uint64_t Start(uint32_t file) const { return UnpackOffset(table_.At(file).dataOffset); }
    uint64_t End(uint32_t file) const { return Start(file) + table_.At(file).size; }

    struct Stretch {
        uint64_t start, end;
        bool Holds(uint64_t at) const { return at >= start && at < end; }
    };
    // The first file slot that starts after `at`. Asked mostly in the order
    // of the slots: a few slots from the answer before are tried first.
    Slot After(uint64_t at) const
    {
        auto it = files_.begin() + static_cast<std::ptrdiff_t>(std::min(last_, files_.size()));
        if (it == files_.begin() || Start(*std::prev(it)) <= at) {
            for (int step = 0; step < 4 && it != files_.end() && Start(*it) <= at; ++step)
                ++it;
        }
        if ((it != files_.begin() && Start(*std::prev(it)) > at) || (it != files_.end() && Start(*it) <= at))
            it = std::upper_bound(files_.begin(), files_.end(), at,
                                  [this](uint64_t value, uint32_t file) { return value < Start(file); });
        last_ = static_cast<size_t>(it - files_.begin());
        return it;
    }
    // Where the next file, main.dol or the FST starts after `at`.
    uint64_t NextStart(uint64_t at) const { return NextStart(at, After(at)); }
    uint64_t NextStart(uint64_t at, Slot nextFile) const
    {
        uint64_t next = nextFile == files_.end() ? kUnbounded : Start(*nextFile);
        for (const Stretch* piece : {&fst_, &dol_}) {
            if (piece->start > at)
                next = std::min(next, piece->start);
        }
        return next;
    }
    // Whether the data of something in the old layout holds the byte `at`.
    // File slots lie apart (or are the same), so the ones with the last start
    // up to `at` tell.
    bool Covered(uint64_t at) const
    {
        if (fst_.Holds(at) || dol_.Holds(at))
            return true;
        auto it = After(at);
        if (it == files_.begin())
            return false;
        const uint64_t start = Start(*std::prev(it));
        for (; it != files_.begin() && Start(*std::prev(it)) == start; --it) {
            if (End(*std::prev(it)) > at)
                return true;
        }
        return false;
    }

    const OldTable& table_;
    const std::vector<uint32_t>& files_; // by start
    Stretch fst_, dol_;
    mutable size_t last_ = 0;
    uint64_t lastEnd_ = 0;
};

class Planner {
public:
    Planner(LayoutToKeep old, const SizedTree& tree, TreePaths& paths, uint64_t apploaderSize, uint64_t dolSize,
            const SameData& sameData)
        : old_(std::move(old)), oldTable_(old_.table.Release()), raw_(tree), tree_(raw_), paths_(paths),
          sameData_(sameData), rooms_(old_, oldTable_, dolSize), apploaderEnd_(apploader::kOffset + apploaderSize),
          dolSize_(dolSize)
    {
        plan_.layout.apploaderSize = apploaderSize;
        plan_.layout.dolSize = dolSize;
        plan_.tree = tree;
    }

    Result<KeptPlan> Run();

private:
    std::string PathOf(uint32_t entry) const
    {
        return paths_.Of(entry, "", [](const std::string& dir, std::string_view name) { return JoinPath(dir, name); });
    }
    void Match();
    Status Order();
    Status Keep();
    Status Place();
    Status Finish();
    void BuildFst();
    std::string Unfit(uint64_t start, uint64_t size, const Rooms::Room& room) const;

    LayoutToKeep old_;
    OldTable oldTable_;
    SizedTree raw_;
    Tree tree_;
    TreePaths& paths_;
    const SameData& sameData_;
    Rooms rooms_;
    uint64_t apploaderEnd_;
    uint64_t dolSize_;
    KeptPlan plan_;
    // A file's offset, held in its entry of the sized tree (k: its index in
    // the new FST); placed_ says which have one.
    uint8_t* SizedEntry(uint32_t k) const { return raw_.fst + uint64_t{order_[k]} * fst::kEntrySize; }
    uint64_t OffsetOf(uint32_t k) const { return UnpackOffset(GetBE32(SizedEntry(k) + 4)); }
    void Put(uint32_t k, uint64_t offset)
    {
        PutBE32(SizedEntry(k) + 4, PackOffset(offset));
        placed_[k] = true;
    }
    uint32_t SizeOf(uint32_t k) const { return GetBE32(SizedEntry(k) + 8); }
    uint64_t PieceOffset(uint32_t piece) const
    {
        return piece == KeptPiece::kDol   ? dolOffset_
               : piece == KeptPiece::kFst ? fstOffset_
                                          : UnpackOffset(tree_.At(piece).dataOffset);
    }

    std::vector<uint32_t> oldOf_; // sized entry -> old entry of the same path and kind
    std::vector<uint32_t> order_; // of every entry of the new FST: its index in the sized tree
    std::vector<bool> placed_;    // by FST index
    struct Moving {
        uint32_t k; // FST index
        uint64_t from;
        std::string why;
    };
    std::vector<Moving> moving_; // old files that do not keep their offsets
    uint32_t files_ = 0;
    uint64_t dataEnd_ = 0;  // the end of the last slot of a file with data, kept or placed
    uint64_t newNames_ = 0; // bytes of the names the old name table does not hold
    uint64_t fstBytes_ = 0; // the new FST with its name table
    bool dolKept_ = false, fstKept_ = false;
    uint64_t dolOffset_ = 0, fstOffset_ = 0;
};

// Pairs every entry of the tree with the old entry of the same path, one
// directory at a time. Listings usually give the old order: entries are
// paired in step while their names agree, and by sorted names after that.
void Planner::Match()
{
    oldOf_.assign(tree_.Count(), kNone);
    oldOf_[0] = 0;
    std::vector<std::pair<uint32_t, uint32_t>> directories{{0, 0}}; // sized, old
    std::vector<std::pair<std::string_view, uint32_t>> byName;
    auto pair = [&](uint32_t o, uint32_t s) {
        const bool directory = tree_.At(s).IsDirectory();
        if (directory != oldTable_.At(o).IsDirectory()) {
            plan_.report.kindChanges.push_back({PathOf(s), directory});
            return;
        }
        oldOf_[s] = o;
        if (directory)
            directories.emplace_back(s, o);
    };
    // An old name holds no NUL: the comparison stops at the end of either.
    auto sameName = [this](uint32_t o, uint32_t s) {
        const std::string_view old = oldTable_.Name(o);
        const char* name = tree_.NameAt(s);
        return std::strncmp(name, old.data(), old.size()) == 0 && name[old.size()] == '\0';
    };
    while (!directories.empty()) {
        const auto [s, o] = directories.back();
        directories.pop_back();
        const uint32_t oldEnd = oldTable_.At(o).NextIndex(), newEnd = tree_.At(s).NextIndex();
        uint32_t oi = o + 1, si = s + 1;
        for (; oi < oldEnd && si < newEnd && sameName(oi, si);
             oi = NextSibling(oldTable_, oi), si = NextSibling(tree_, si))
            pair(oi, si);
        if (oi == oldEnd || si == newEnd)
            continue;
        byName.clear();
        for (; oi < oldEnd; oi = NextSibling(oldTable_, oi))
            byName.emplace_back(oldTable_.Name(oi), oi);
        std::sort(byName.begin(), byName.end());
        for (; si < newEnd; si = NextSibling(tree_, si)) {
            const std::string_view name = tree_.Name(si);
            const auto found = std::lower_bound(byName.begin(), byName.end(), std::pair(name, uint32_t{0}));
            if (found != byName.end() && found->first == name)
                pair(found->second, si);
        }
    }
}

// The new FST's order: the old entries still there in their old order, each
// directory's new entries after them, in listing order. The FST itself is
// built once the plan is done (BuildFst).
Status Planner::Order()
{
    const uint32_t count = tree_.Count();
    order_.reserve(count);
    order_.push_back(0);
    // The children of a directory in their new order, and how many of them
    // are in the FST already.
    struct Frame {
        std::vector<uint32_t> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto open = [&](uint32_t s) {
        Frame f;
        const uint32_t end = tree_.At(s).NextIndex();
        for (uint32_t c = s + 1; c < end; c = NextSibling(tree_, c)) {
            if (oldOf_[c] != kNone)
                f.children.push_back(c);
        }
        // Listings usually give the old order.
        const auto oldFirst = [this](uint32_t a, uint32_t b) { return oldOf_[a] < oldOf_[b]; };
        if (!std::is_sorted(f.children.begin(), f.children.end(), oldFirst))
            std::sort(f.children.begin(), f.children.end(), oldFirst);
        for (uint32_t c = s + 1; c < end; c = NextSibling(tree_, c)) {
            if (oldOf_[c] == kNone) {
                f.children.push_back(c);
                newNames_ += tree_.Name(c).size() + 1;
            }
        }
        stack.push_back(std::move(f));
    };
    open(0);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.children.size()) {
            stack.pop_back();
            continue;
        }
        const uint32_t child = f.children[f.next++];
        order_.push_back(child);
        if (tree_.At(child).IsDirectory())
            open(child);
    }

    const uint64_t oldNames = old_.fstSize - uint64_t{oldTable_.Count()} * fst::kEntrySize;
    fstBytes_ = RoundUp(uint64_t{count} * fst::kEntrySize + oldNames + newNames_, fst::kSlotAlign);
    if (fstBytes_ > fst::kCapacity + fst::kNameTableCapacity)
        return Fail(FailureKind::Refused, messages::NamesTooLong());
    return {};
}

// The new FST, built in the old one's buffer: the entries in their new
// order, old names where they were (the names of entries that are gone
// become zeros), new names behind the old name table. Everything it takes of
// the old table is read before the buffer is written over.
void Planner::BuildFst()
{
    const uint32_t count = tree_.Count();
    const uint64_t entriesBytes = uint64_t{count} * fst::kEntrySize;
    const uint64_t oldNames = old_.fstSize - uint64_t{oldTable_.Count()} * fst::kEntrySize;
    // The whole table was refused when it outgrew the buffers, which keeps
    // every name's offset inside its 24 bits.
    static_assert(fst::kCapacity + fst::kNameTableCapacity <= fst::kMaxNameOffset);
    // Each entry's old entry gives way to its name's offset in the new
    // table, in the same vector.
    std::vector<uint32_t>& nameOffsets = oldOf_;
    uint64_t newName = oldNames;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t& at = nameOffsets[order_[k]];
        if (at != kNone) {
            at = oldTable_.At(at).nameOffset;
        } else {
            at = static_cast<uint32_t>(newName);
            newName += tree_.Name(order_[k]).size() + 1;
        }
    }
    const uint32_t rootParent = oldTable_.At(0).ParentIndex();

    std::vector<uint8_t> out = oldTable_.Release();
    out.resize(static_cast<size_t>(fstBytes_));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(entriesBytes), out.end(), uint8_t{0});
    uint8_t* names = out.data() + entriesBytes;
    const auto store = [&](uint32_t k, const fst::Entry& e) {
        fst::StoreEntry(out.data() + uint64_t{k} * fst::kEntrySize, e);
    };
    struct Open {
        uint32_t index, end;
    };
    std::vector<Open> open;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t s = order_[k];
        const fst::Entry e = tree_.At(s);
        if (k != 0) {
            const std::string_view name = tree_.Name(s);
            std::memcpy(names + nameOffsets[s], name.data(), name.size());
        }
        while (!open.empty() && open.back().end <= k)
            open.pop_back();
        if (!e.IsDirectory()) {
            store(k, fst::Entry{fst::kFileType, nameOffsets[s], e.dataOffset, e.size});
            continue;
        }
        // A directory holds the same entries as in the tree: its subtree
        // spans as many.
        const uint32_t end = k == 0 ? count : k + (e.NextIndex() - s);
        store(k, fst::Entry::Directory(nameOffsets[s], k == 0 ? rootParent : open.back().index, end));
        open.push_back({k, end});
    }
    plan_.fst = std::move(out);
    oldOf_ = std::vector<uint32_t>();
    order_ = std::vector<uint32_t>();
}

// Why something of `size` bytes cannot stay at `start` in `room`; empty when
// it can.
std::string Planner::Unfit(uint64_t start, uint64_t size, const Rooms::Room& room) const
{
    if (size == 0)
        return {};
    if (start < apploaderEnd_)
        return "the apploader now reaches to " + Hex(apploaderEnd_);
    if (room.end != kUnbounded && size > room.end - start)
        return "it outgrew its room (" + Hex(room.end - start) + " bytes, up to " + Hex(room.end) + ")";
    return {};
}

// Which files keep their offsets, and whether main.dol and the FST do.
Status Planner::Keep()
{
    KeptLayoutReport& report = plan_.report;
    placed_.assign(tree_.Count(), false);
    plan_.written.assign(tree_.Count(), false);
    struct Sharer {
        uint64_t start;
        uint32_t old, k;
    };
    std::vector<Sharer> sharers;
    uint32_t oldFilesHeld = 0;
    auto keep = [&](uint32_t k, uint64_t start, bool written) {
        Put(k, start);
        plan_.written[order_[k]] = written;
        if (written)
            dataEnd_ = std::max(dataEnd_, start + RoundUp(SizeOf(k), fst::kSlotAlign));
    };
    for (uint32_t k = 1; k < tree_.Count(); ++k) {
        const uint32_t s = order_[k];
        const fst::Entry e = tree_.At(s);
        if (e.IsDirectory())
            continue;
        ++files_;
        const uint32_t o = oldOf_[s];
        if (o == kNone) {
            ++report.added;
            continue;
        }
        ++oldFilesHeld;
        const fst::Entry old = oldTable_.At(o);
        const uint64_t start = UnpackOffset(old.dataOffset);
        const Rooms::Room room = rooms_.RoomAt(start, old.size != 0);
        if (std::string why = Unfit(start, e.size, room); !why.empty())
            moving_.push_back({k, start, std::move(why)});
        else if (e.size != 0 && room.shared)
            sharers.push_back({start, o, k});
        else
            keep(k, start, e.size != 0);
    }
    // Files that shared a slot keep it together only while they hold the
    // same bytes; the first in the old order holds it.
    const auto byStart = [](const Sharer& a, const Sharer& b) {
        return a.start != b.start ? a.start < b.start : a.old < b.old;
    };
    if (!std::is_sorted(sharers.begin(), sharers.end(), byStart))
        std::sort(sharers.begin(), sharers.end(), byStart);
    for (size_t first = 0, next = 0; first < sharers.size(); first = next) {
        const Sharer& holder = sharers[first];
        keep(holder.k, holder.start, true);
        const uint32_t held = order_[holder.k];
        for (next = first + 1; next < sharers.size() && sharers[next].start == holder.start; ++next) {
            const Sharer& other = sharers[next];
            Result<bool> same =
                SizeOf(holder.k) == SizeOf(other.k) ? sameData_(held, order_[other.k]) : Result<bool>(false);
            if (!same)
                return same.TakeFailure();
            if (*same)
                keep(other.k, other.start, false);
            else
                moving_.push_back(
                    {other.k, other.start, "it shared its data with " + PathOf(held) + ", which it no longer matches"});
        }
    }
    // An old file is paired with one file of the tree at most.
    for (uint32_t o = 1; o < oldTable_.Count(); ++o)
        report.gone += !oldTable_.At(o).IsDirectory();
    report.gone -= oldFilesHeld;

    std::string why = Unfit(old_.dolOffset, dolSize_, rooms_.RoomAt(old_.dolOffset, true));
    dolKept_ = why.empty();
    report.dol = {"main.dol", old_.dolOffset, old_.dolOffset, dolSize_, why};
    why = Unfit(old_.fstOffset, fstBytes_, rooms_.RoomAt(old_.fstOffset, true));
    fstKept_ = why.empty();
    report.fst = {"the FST", old_.fstOffset, old_.fstOffset, fstBytes_, why};
    dolOffset_ = old_.dolOffset;
    fstOffset_ = old_.fstOffset;
    // The rooms are known: the old slots' order is needed no more.
    old_.slots = std::vector<uint32_t>();
    return {};
}

// Places what moved and what is new behind the last byte in use. A
// placement past what the stored offsets can say is refused here, before
// any offset is read back.
Status Planner::Place()
{
    uint64_t cursor = std::max({apploaderEnd_, rooms_.LastEnd(), dataEnd_});
    if (dolKept_)
        cursor = std::max(cursor, dolOffset_ + dolSize_);
    if (fstKept_)
        cursor = std::max(cursor, fstOffset_ + fstBytes_);
    if (!dolKept_) {
        dolOffset_ = RoundUp(cursor, partition::kPieceAlign);
        cursor = dolOffset_ + dolSize_;
    }
    if (!fstKept_) {
        fstOffset_ = RoundUp(cursor, partition::kPieceAlign);
        cursor = fstOffset_ + fstBytes_;
    }
    cursor = RoundUp(cursor, fst::kSlotAlign);
    for (uint32_t k = 1; k < tree_.Count(); ++k) {
        if (placed_[k] || tree_.At(order_[k]).IsDirectory())
            continue;
        if (cursor > kLargestPackedBytes)
            return Fail(FailureKind::Refused, messages::LayoutTooLarge());
        Put(k, cursor);
        const uint32_t size = SizeOf(k);
        plan_.written[order_[k]] = size != 0;
        cursor += RoundUp(size, fst::kSlotAlign);
        if (size != 0)
            dataEnd_ = cursor;
    }
    return {};
}

// The layout's fields, every file's offset checked against the data's end,
// the pieces in offset order.
Status Planner::Finish()
{
    const uint64_t fstEnd = fstOffset_ + fstBytes_;
    const uint64_t lastOther = std::max({apploaderEnd_, dolOffset_ + dolSize_, dataEnd_});
    const uint64_t total = DataEnd(std::max(fstEnd, lastOther), fstEnd >= lastOther);
    PartitionLayout& l = plan_.layout;
    l.fstSize = uint64_t{tree_.Count()} * fst::kEntrySize;
    l.namesSize = fstBytes_ - l.fstSize;
    l.fstMaxSize = old_.fstMaxSize;
    l.dolOffset = dolOffset_;
    l.fstOffset = fstOffset_;
    l.totalSize = total;
    FinishLayout(l);
    if (!LayoutFitsFields(l))
        return Fail(FailureKind::Refused, messages::LayoutTooLarge());

    std::vector<uint32_t>& pieces = plan_.pieces;
    pieces.reserve(files_ + 2);
    pieces.push_back(KeptPiece::kDol);
    pieces.push_back(KeptPiece::kFst);
    uint64_t firstFile = total;
    for (uint32_t k = 1; k < tree_.Count(); ++k) {
        if (!placed_[k])
            continue;
        const uint64_t at = OffsetOf(k);
        if (plan_.written[order_[k]]) {
            pieces.push_back(order_[k]);
            firstFile = std::min(firstFile, at);
            l.dataSize += RoundUp(SizeOf(k), fst::kSlotAlign);
        } else if (at > total) {
            // An empty file has no bytes anywhere; one whose old place lies
            // past the new end takes the end, as a reader expects every file
            // inside.
            moving_.push_back({k, at, "its old place lies past the end of the partition data now"});
            Put(k, total);
        }
    }
    l.dataStart = firstFile;
    // Kept in the old order, placed in the new one: usually in offset order.
    bool inOrder = true;
    uint64_t last = 0;
    for (auto piece = pieces.begin(); piece != pieces.end() && inOrder; ++piece) {
        const uint64_t at = PieceOffset(*piece);
        inOrder = at >= last;
        last = at;
    }
    if (!inOrder)
        std::stable_sort(pieces.begin(), pieces.end(),
                         [this](uint32_t a, uint32_t b) { return PieceOffset(a) < PieceOffset(b); });

    // The moves in the order of their new offsets, which is the FST's.
    std::sort(moving_.begin(), moving_.end(), [this](const Moving& a, const Moving& b) {
        return OffsetOf(a.k) != OffsetOf(b.k) ? OffsetOf(a.k) < OffsetOf(b.k) : a.k < b.k;
    });
    KeptLayoutReport& report = plan_.report;
    for (Moving& m : moving_) {
        const uint32_t s = order_[m.k];
        report.moves.push_back({PathOf(s), m.from, OffsetOf(m.k), SizeOf(m.k), std::move(m.why)});
    }
    report.moved = static_cast<uint32_t>(report.moves.size());
    report.kept = files_ - report.added - report.moved;
    report.dol.to = dolOffset_;
    report.fst.to = fstOffset_;
    report.oldEnd = rooms_.OldEnd();
    report.newEnd = total;
    return {};
}

Result<KeptPlan> Planner::Run()
{
    Match();
    if (Status ordered = Order(); !ordered)
        return ordered.TakeFailure();
    if (Status kept = Keep(); !kept)
        return kept.TakeFailure();
    if (Status placed = Place(); !placed)
        return placed.TakeFailure();
    if (Status finished = Finish(); !finished)
        return finished.TakeFailure();
    BuildFst();
    return std::move(plan_);
}

} // namespace

KeptPiece KeptPlan::Piece(size_t i) const
{
    const uint32_t piece = pieces[i];
    if (piece == KeptPiece::kDol)
        return {layout.dolOffset, layout.dolSize, piece};
    if (piece == KeptPiece::kFst)
        return {layout.fstOffset, layout.fstSize + layout.namesSize, piece};
    const fst::Entry e = Tree(tree).At(piece);
    return {UnpackOffset(e.dataOffset), e.size, piece};
}

Result<KeptPlan> PlanKeptLayout(LayoutToKeep old, const SizedTree& tree, TreePaths& paths, uint64_t apploaderSize,
                                uint64_t dolSize, const SameData& sameData)
{
    return Planner(std::move(old), tree, paths, apploaderSize, dolSize, sameData).Run();
}

std::string TreePaths::Of(uint32_t entry, std::string root, const Join& join)
{
    const Tree tree(tree_);
    if (parents_.empty()) {
        parents_.assign(tree.Count(), 0);
        std::vector<uint32_t> open{0};
        for (uint32_t i = 1; i < tree.Count(); ++i) {
            while (tree.At(open.back()).NextIndex() <= i)
                open.pop_back();
            parents_[i] = open.back();
            if (tree.At(i).IsDirectory())
                open.push_back(i);
        }
    }
    std::vector<uint32_t> chain;
    for (uint32_t i = entry; i != 0 && i < parents_.size(); i = parents_[i])
        chain.push_back(i);
    for (auto i = chain.rbegin(); i != chain.rend(); ++i)
        root = join(root, tree.Name(*i));
    return root;
}

} // namespace vantrel
