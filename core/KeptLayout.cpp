#include "core/KeptLayout.h"

#include <algorithm>
#include <cstring>

#include "core/HexText.h"
#include "core/Messages.h"
#include "core/PathJoin.h"
#include "core/format/Apploader.h"
#include "core/format/Fst.h"
#include "core/format/Partition.h"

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

// The old FST, checked whole when it was loaded.
class OldTable {
public:
    explicit OldTable(const FstTable& t) : t_(t) {}
    uint32_t Count() const { return t_.Count(); }
    TableEntry At(uint32_t i) const { return t_.Entry(i); }
    std::string_view Name(uint32_t i) const { return t_.Entry(i).name; }

private:
    const FstTable& t_;
};

// The entry after `i` and everything below it: the next in its directory
// (or the directory's end).
template <class Table> uint32_t NextSibling(const Table& table, uint32_t i)
{
    return table.At(i).IsDirectory() ? table.At(i).NextIndex() : i + 1;
}

// Where the old layout's pieces and files lie, and so how far each of them
// may grow in place: up to where the next one starts.
class Rooms {
public:
    Rooms(const LayoutToKeep& old, uint64_t dolSize)
        : table_(old.table), files_(old.slots), fst_{old.fstOffset, old.fstOffset + old.fstSize}, dol_{old.dolOffset, old.dolOffset}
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
    uint64_t Start(uint32_t file) const { return SlotOf(table_, file).start; }
    uint64_t End(uint32_t file) const { return SlotOf(table_, file).End(); }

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

    const FstTable& table_;
    const std::vector<uint32_t>& files_; // by start
    Stretch fst_, dol_;
    mutable size_t last_ = 0;
    uint64_t lastEnd_ = 0;
};

class Planner {
public:
    Planner(const LayoutToKeep& old, const SizedTree& tree, const std::vector<uint32_t>& parents,
            uint64_t apploaderSize, uint64_t dolSize, const SameData& sameData)
        : old_(old), oldTable_(old.table), raw_(tree), tree_(raw_), parents_(parents), sameData_(sameData),
          rooms_(old, dolSize),
          apploaderEnd_(apploader::kOffset + apploaderSize), dolSize_(dolSize)
    {
        plan_.layout.apploaderSize = apploaderSize;
        plan_.layout.dolSize = dolSize;
    }

    Result<KeptPlan> Run();

private:
    std::string PathOf(uint32_t entry) const
    {
        return TreePath(raw_, parents_, entry, "",
                        [](const std::string& dir, std::string_view name) { return JoinPath(dir, name); });
    }
    void Match();
    Status Order();
    Status Keep();
    Status Place();
    Status Finish();
    std::string Unfit(uint64_t start, uint64_t size, const Rooms::Room& room) const;

    const LayoutToKeep& old_;
    OldTable oldTable_;
    SizedTree raw_;
    Tree tree_;
    const std::vector<uint32_t>& parents_;
    const SameData& sameData_;
    Rooms rooms_;
    uint64_t apploaderEnd_;
    uint64_t dolSize_;
    KeptPlan plan_;
    // A file's offset, held in its FST entry (k: its index there); placed_
    // says which have one.
    uint64_t OffsetOf(uint32_t k) const
    {
        return UnpackOffset(GetBE32(plan_.fst.data() + uint64_t{k} * fst::kEntrySize + 4));
    }
    void Put(uint32_t k, uint64_t offset)
    {
        PutBE32(plan_.fst.data() + uint64_t{k} * fst::kEntrySize + 4, PackOffset(offset));
        placed_[k] = true;
    }
    uint32_t SizeOf(uint32_t k) const { return GetBE32(plan_.fst.data() + uint64_t{k} * fst::kEntrySize + 8); }
    uint64_t PieceOffset(uint32_t piece) const
    {
        return piece == KeptPiece::kDol ? dolOffset_ : piece == KeptPiece::kFst ? fstOffset_ : OffsetOf(piece);
    }

    std::vector<uint32_t> oldOf_;   // sized entry -> old entry of the same path and kind
    std::vector<uint32_t> sizedOf_; // and back
    std::vector<bool> placed_;      // by FST index
    struct Moving {
        uint32_t k; // FST index
        uint64_t from;
        std::string why;
    };
    std::vector<Moving> moving_; // old files that do not keep their offsets
    uint32_t files_ = 0;
    uint64_t dataEnd_ = 0;  // the end of the last slot of a file with data, kept or placed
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
    sizedOf_.assign(oldTable_.Count(), kNone);
    oldOf_[0] = 0;
    sizedOf_[0] = 0;
    std::vector<std::pair<uint32_t, uint32_t>> directories{{0, 0}}; // sized, old
    std::vector<std::pair<std::string_view, uint32_t>> byName;
    auto pair = [&](uint32_t o, uint32_t s) {
        const bool directory = tree_.At(s).IsDirectory();
        if (directory != oldTable_.At(o).IsDirectory()) {
            plan_.report.kindChanges.push_back({PathOf(s), directory});
            return;
        }
        oldOf_[s] = o;
        sizedOf_[o] = s;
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
        for (; oi < oldEnd && si < newEnd && sameName(oi, si); oi = NextSibling(oldTable_, oi), si = NextSibling(tree_, si))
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

// The new FST: the old entries still there in their old order, each
// directory's new entries after them; old names where they were, new names
// behind the old name table.
Status Planner::Order()
{
    const uint32_t count = tree_.Count();
    const uint64_t entriesBytes = uint64_t{count} * fst::kEntrySize;
    const uint64_t oldNames = old_.fstSize - uint64_t{oldTable_.Count()} * fst::kEntrySize;
    std::vector<uint8_t>& out = plan_.fst;
    out.assign(entriesBytes + oldNames, 0);
    uint8_t* names = out.data() + entriesBytes;
    std::vector<char> newNames;
    plan_.order.assign(count, kNone);

    auto store = [&](uint32_t index, const fst::Entry& e) { fst::StoreEntry(out.data() + uint64_t{index} * fst::kEntrySize, e); };
    // The whole table is refused below when it outgrows the buffers, which
    // keeps every name's offset inside its 24 bits.
    static_assert(fst::kCapacity + fst::kNameTableCapacity <= fst::kMaxNameOffset);
    auto nameOffset = [&](uint32_t s) -> uint32_t {
        if (const uint32_t o = oldOf_[s]; o != kNone) {
            const TableEntry old = oldTable_.At(o);
            std::memcpy(names + old.nameOffset, old.name.data(), old.name.size());
            return old.nameOffset;
        }
        const uint64_t offset = oldNames + newNames.size();
        const std::string_view name = tree_.Name(s);
        newNames.insert(newNames.end(), name.begin(), name.end());
        newNames.push_back('\0');
        return static_cast<uint32_t>(offset);
    };

    struct Frame {
        uint32_t sized, old, index, next;
        bool inOld; // `next` is an old entry while the old children are gone through
    };
    const TableEntry oldRoot = oldTable_.At(0);
    store(0, fst::Entry::Directory(oldRoot.nameOffset, oldRoot.ParentIndex(), count));
    plan_.order[0] = 0;
    uint32_t emitted = 1;
    std::vector<Frame> stack{{0, 0, 0, 1, true}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        uint32_t child = kNone;
        if (f.inOld) {
            const uint32_t end = oldTable_.At(f.old).NextIndex();
            while (child == kNone && f.next < end) {
                const uint32_t o = f.next;
                f.next = NextSibling(oldTable_, o);
                child = sizedOf_[o];
            }
            if (child == kNone) {
                f.inOld = false;
                f.next = f.sized + 1;
                continue;
            }
        } else {
            const uint32_t end = tree_.At(f.sized).NextIndex();
            while (child == kNone && f.next < end) {
                const uint32_t s = f.next;
                f.next = NextSibling(tree_, s);
                if (oldOf_[s] == kNone)
                    child = s;
            }
            if (child == kNone) {
                fst::Entry dir = fst::LoadEntry(out.data() + uint64_t{f.index} * fst::kEntrySize);
                dir.SetNextIndex(emitted);
                store(f.index, dir);
                stack.pop_back();
                continue;
            }
        }
        const uint32_t parent = f.index;
        const uint32_t index = emitted++;
        plan_.order[index] = child;
        const uint32_t name = nameOffset(child);
        const fst::Entry e = tree_.At(child);
        if (e.IsDirectory()) {
            store(index, fst::Entry::Directory(name, parent, 0));
            const uint32_t o = oldOf_[child];
            stack.push_back({child, o, index, o != kNone ? o + 1 : child + 1, o != kNone});
        } else {
            store(index, fst::Entry{fst::kFileType, name, 0, e.size});
        }
    }

    out.insert(out.end(), newNames.begin(), newNames.end());
    fstBytes_ = RoundUp(out.size(), fst::kSlotAlign);
    if (fstBytes_ > fst::kCapacity + fst::kNameTableCapacity)
        return Fail(FailureKind::Refused, messages::NamesTooLong());
    out.resize(static_cast<size_t>(fstBytes_), 0);
    return {};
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
    auto keep = [&](uint32_t k, uint64_t start, bool written) {
        Put(k, start);
        plan_.written[plan_.order[k]] = written;
        if (written)
            dataEnd_ = std::max(dataEnd_, start + RoundUp(SizeOf(k), fst::kSlotAlign));
    };
    for (uint32_t k = 1; k < tree_.Count(); ++k) {
        const uint32_t s = plan_.order[k];
        const fst::Entry e = tree_.At(s);
        if (e.IsDirectory())
            continue;
        ++files_;
        const uint32_t o = oldOf_[s];
        if (o == kNone) {
            ++report.added;
            continue;
        }
        const TableEntry old = oldTable_.At(o);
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
        const uint32_t held = plan_.order[holder.k];
        for (next = first + 1; next < sharers.size() && sharers[next].start == holder.start; ++next) {
            const Sharer& other = sharers[next];
            Result<bool> same = SizeOf(holder.k) == SizeOf(other.k) ? sameData_(held, plan_.order[other.k])
                                                                     : Result<bool>(false);
            if (!same)
                return same.TakeFailure();
            if (*same)
                keep(other.k, other.start, false);
            else
                moving_.push_back({other.k, other.start,
                                   "it shared its data with " + PathOf(held) + ", which it no longer matches"});
        }
    }
    for (uint32_t o = 1; o < oldTable_.Count(); ++o) {
        if (!oldTable_.At(o).IsDirectory() && sizedOf_[o] == kNone)
            ++report.gone;
    }

    std::string why = Unfit(old_.dolOffset, dolSize_, rooms_.RoomAt(old_.dolOffset, true));
    dolKept_ = why.empty();
    report.dol = {"main.dol", old_.dolOffset, old_.dolOffset, dolSize_, why};
    why = Unfit(old_.fstOffset, fstBytes_, rooms_.RoomAt(old_.fstOffset, true));
    fstKept_ = why.empty();
    report.fst = {"the FST", old_.fstOffset, old_.fstOffset, fstBytes_, why};
    dolOffset_ = old_.dolOffset;
    fstOffset_ = old_.fstOffset;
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
        if (placed_[k] || tree_.At(plan_.order[k]).IsDirectory())
            continue;
        if (cursor > kLargestPackedBytes)
            return Fail(FailureKind::Refused, messages::LayoutTooLarge());
        Put(k, cursor);
        const uint32_t size = SizeOf(k);
        plan_.written[plan_.order[k]] = size != 0;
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
        if (plan_.written[plan_.order[k]]) {
            pieces.push_back(k);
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
    const auto byOffset = [this](uint32_t a, uint32_t b) { return PieceOffset(a) < PieceOffset(b); };
    if (!std::is_sorted(pieces.begin(), pieces.end(), byOffset))
        std::stable_sort(pieces.begin(), pieces.end(), byOffset);

    // The moves in the order of their new offsets, which is the FST's.
    std::sort(moving_.begin(), moving_.end(), [this](const Moving& a, const Moving& b) {
        return OffsetOf(a.k) != OffsetOf(b.k) ? OffsetOf(a.k) < OffsetOf(b.k) : a.k < b.k;
    });
    KeptLayoutReport& report = plan_.report;
    for (Moving& m : moving_) {
        const uint32_t s = plan_.order[m.k];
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
    return std::move(plan_);
}

} // namespace

KeptPiece KeptPlan::Piece(size_t i) const
{
    const uint32_t piece = pieces[i];
    if (piece == KeptPiece::kDol)
        return {layout.dolOffset, layout.dolSize, piece};
    if (piece == KeptPiece::kFst)
        return {layout.fstOffset, fst.size(), piece};
    const fst::Entry e = fst::LoadEntry(fst.data() + uint64_t{piece} * fst::kEntrySize);
    return {UnpackOffset(e.dataOffset), e.size, order[piece]};
}

Result<KeptPlan> PlanKeptLayout(const LayoutToKeep& old, const SizedTree& tree, const std::vector<uint32_t>& parents,
                                uint64_t apploaderSize, uint64_t dolSize, const SameData& sameData)
{
    return Planner(old, tree, parents, apploaderSize, dolSize, sameData).Run();
}

std::vector<uint32_t> ParentsOf(const SizedTree& sized)
{
    const Tree tree(sized);
    std::vector<uint32_t> parents(tree.Count(), 0);
    std::vector<uint32_t> open{0};
    for (uint32_t i = 1; i < tree.Count(); ++i) {
        while (tree.At(open.back()).NextIndex() <= i)
            open.pop_back();
        parents[i] = open.back();
        if (tree.At(i).IsDirectory())
            open.push_back(i);
    }
    return parents;
}

std::string TreePath(const SizedTree& tree, const std::vector<uint32_t>& parents, uint32_t entry, std::string root,
                     const std::function<std::string(const std::string&, std::string_view)>& join)
{
    const Tree t(tree);
    std::vector<uint32_t> chain;
    for (uint32_t i = entry; i != 0 && i < parents.size(); i = parents[i])
        chain.push_back(i);
    for (auto i = chain.rbegin(); i != chain.rend(); ++i)
        root = join(root, t.Name(*i));
    return root;
}

} // namespace vantrel
