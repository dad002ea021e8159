/*
 * Loads and checks the layout that an extracted partition records in its FST and boot.bin. ReadFst
 * reads the FST from a file and SplitFst splits one already in memory; both divide it into entries
 * and names by the root's entry count, and both end in LayoutToKeepOf. LayoutToKeepOf reads
 * boot.bin's main.dol and FST fields and checks them with CheckPieces. It then checks the FST's
 * length against boot.bin, parses the table, checks that the slots lie apart, and checks each
 * file's place with CheckFiles. DataBoundOf gives a partition header's data bound, the limit these
 * checks take as `dataBound`. Every refusal is FailureKind::Refused and starts with the blamed
 * file's path.
 */
#include "core/plan/LayoutToKeep.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/base/ByteOrder.h"
#include "core/base/HexText.h"
#include "core/format/Apploader.h"
#include "core/format/BootBin.h"
#include "core/format/Disc.h"
#include "core/format/FileSlots.h"
#include "core/format/Fst.h"
#include "core/format/Partition.h"
#include "core/format/PartitionHeader.h"
#include "core/messages/Messages.h"

namespace vantrel {

using namespace format;

namespace {

// Puts the path first, so that a refusal always tells which of the two input files it blames.
Failure Refuse(const std::string& file, const std::string& text)
{
    return Fail(FailureKind::Refused, file + ": " + text);
}

std::string Stretch(uint64_t size, uint64_t start)
{
    return Hex(size) + " bytes at " + Hex(start);
}

// The FST's entries and its names, read into buffers of their own: the
// root's entry count says where the names start (a count the file cannot
// hold leaves it all to the entries, for the parse to refuse).
Result<FstParts> ReadFst(FileSystem& files, const std::string& path)
{
    // A file that cannot be opened or measured is Unreadable, not Refused: nothing in it has been
    // judged yet.
    Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
    if (!file)
        return Fail(FailureKind::Unreadable,
                    messages::CannotOpenInput(messages::kCannotOpenKeptFst, path, file.failure().text));
    Result<uint64_t> length = (*file)->Length();
    if (!length)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, length.failure().text));
    // The length is checked before any buffer is sized from it.
    if (*length > fst::kMaxSize)
        return Refuse(path, Hex(*length) + " bytes, " + fst::SizeLimitText());
    // Two different failures come from a read. An error is Unreadable. A short read means the file
    // shrank after Length was taken, so it is Changed.
    const auto readInto = [&](uint8_t* into, size_t size) -> Status {
        Result<size_t> read = ReadFully(**file, into, size);
        if (!read)
            return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, read.failure().text));
        if (*read != size)
            return Fail(FailureKind::Changed, messages::FileChanged(path));
        return {};
    };
    FstParts parts;
    // Only the first entry is read at first, because the root's count is needed to know where the
    // names start. A file shorter than one entry is read whole.
    parts.entries.resize(static_cast<size_t>(std::min<uint64_t>(*length, fst::kEntrySize)));
    if (Status read = readInto(parts.entries.data(), parts.entries.size()); !read)
        return read.TakeFailure();
    // The root's count is tested as count <= length / entrySize rather than by multiplying, so a
    // huge count cannot overflow. For example, if the file holds 10 entries' worth of bytes and
    // the root says 4, the entries take 4 entries' bytes and the names take the rest. A count of 0
    // or of 11 leaves everything to the entries and an empty name table, for the parse to refuse.
    uint64_t entries = *length;
    if (parts.entries.size() == fst::kEntrySize) {
        const uint64_t count = fst::kEntryCount.Get(parts.entries.data());
        if (count != 0 && count <= *length / fst::kEntrySize)
            entries = count * fst::kEntrySize;
    }
    // `entries` is never below `head`: the count is at least 1, or the whole length is used. The
    // resize therefore keeps the first entry already read, and the next read goes on from `head`.
    const size_t head = parts.entries.size();
    parts.entries.resize(static_cast<size_t>(entries));
    parts.names.resize(static_cast<size_t>(*length - entries));
    // The names are read only when the entries' read worked. The reads run in sequence through the
    // file, so the names follow the entries without a seek.
    Status read = readInto(parts.entries.data() + head, parts.entries.size() - head);
    if (read)
        read = readInto(parts.names.data(), parts.names.size());
    if (!read)
        return read.TakeFailure();
    return parts;
}

// The pieces boot.bin places must lie behind bi2.bin and inside the
// partition's data, and main.dol must not start inside the FST.
Status CheckPieces(const LayoutToKeep& l, const std::string& bootPath, uint64_t dataBound)
{
    // main.dol's end is set equal to its start. Only where main.dol starts is checked against the
    // apploader and the bound. The FST is checked over its whole size.
    const struct {
        const OffsetField& field;
        uint64_t offset, end;
    } pieces[] = {{boot::kDolOffset, l.dolOffset, l.dolOffset},
                  {boot::kFstOffset, l.fstOffset, l.fstOffset + l.fstSize}};
    for (const auto& piece : pieces) {
        const std::string field =
            std::string("its ") + piece.field.name + " (" + Hex(piece.field.offset) + ") gives " + Hex(piece.offset);
        if (piece.offset < apploader::kOffset)
            return Refuse(bootPath, field + ", in front of the apploader at " + Hex(apploader::kOffset) +
                                        ": it records no layout to keep");
        if (piece.end > dataBound)
            return Refuse(bootPath, field + ", which reaches past the end of the partition data (" + Hex(dataBound) +
                                        " bytes, as the partition header gives it)");
    }
    // The test is half-open. main.dol starting exactly at the FST's end passes, and an FST of size
    // 0 never contains it.
    if (l.dolOffset >= l.fstOffset && l.dolOffset < l.fstOffset + l.fstSize)
        return Refuse(bootPath, "it places main.dol at " + Hex(l.dolOffset) + ", inside the FST (" +
                                    Stretch(l.fstSize, l.fstOffset) + ")");
    return {};
}

// Every file's data must lie behind bi2.bin, apart from the FST and from
// where main.dol starts, and inside the partition's data; the first found in
// offset order is named.
Status CheckFiles(const LayoutToKeep& l, const std::vector<uint32_t>& slots, const std::string& fstPath,
                  const std::string& bootPath, uint64_t dataBound)
{
    // The slots come in offset order, so the first refusal names the lowest-placed file at fault.
    for (const uint32_t entry : slots) {
        const FileSlot slot = SlotOf(l.table, entry);
        const uint64_t start = slot.start, end = slot.End();
        const auto file = [&] { return DescribeEntry(l.table, slot.index) + " (" + Stretch(end - start, start) + ")"; };
        if (start < apploader::kOffset)
            return Refuse(fstPath, file() + " lies in boot.bin or bi2.bin, in front of the apploader at " +
                                       Hex(apploader::kOffset));
        if (end > dataBound)
            return Refuse(fstPath, file() + " reaches past the end of the partition data (" + Hex(dataBound) +
                                       " bytes, as the partition header's data-size field gives it)");
        // This is a half-open overlap test. A file ending exactly at fstOffset, or starting
        // exactly at the FST's end, passes.
        if (start < l.fstOffset + l.fstSize && l.fstOffset < end)
            return Refuse(fstPath, file() + " overlaps the FST itself (" + Stretch(l.fstSize, l.fstOffset) + ", as " +
                                       bootPath + " places it)");
        // Only main.dol's start is tested, so a main.dol that begins before a file and runs into
        // it is not caught here.
        if (l.dolOffset >= start && l.dolOffset < end)
            return Refuse(bootPath, "it places main.dol at " + Hex(l.dolOffset) + ", inside the data of " + file() +
                                        " of " + fstPath);
    }
    return {};
}

} // namespace

uint64_t DataBoundOf(const uint8_t* headerBytes)
{
    // The stored field is kept as read; 0 marks a header composed from pieces.
    uint64_t stored = header::kDataSize.GetBytes(headerBytes);
    if (stored == 0) {
        // A header composed from its pieces: the TMD's content record gives
        // the data's stored size.
        const uint64_t tmd = header::kTmdOffset.GetBytes(headerBytes);
        const uint64_t record = tmd + disc::tmd::kFirstContent;
        // The TMD's content size is used only when every condition holds: the TMD lies past the
        // header's fields, it is large enough to reach the first content record, that record lies
        // inside the header bytes, and the content count is non-zero. Otherwise `stored` stays 0.
        if (tmd >= header::kFieldsEnd &&
            header::kTmdSize.Get(headerBytes) >= disc::tmd::kFirstContent + disc::tmd::kContentRecordSize &&
            record + disc::tmd::kContentRecordSize <= header::kSize &&
            GetBE16(headerBytes + tmd + disc::tmd::kContentCount) != 0)
            stored = GetBE64(headerBytes + record + disc::tmd::kContentSizeAt);
    }
    // Only whole clusters count, and each gives kClusterPayload bytes of data. A stored size of
    // two and a half clusters therefore gives two clusters' payload. With fewer than one cluster,
    // the dual-layer disc capacity is the bound.
    const uint64_t clusters = stored / partition::kClusterSize;
    return clusters == 0 ? disc::kDualLayerCapacity : clusters * partition::kClusterPayload;
}

Result<LayoutToKeep> LoadLayoutToKeep(FileSystem& files, const std::string& fstPath, const std::string& bootPath,
                                      const uint8_t* bootBytes, uint64_t dataBound)
{
    Result<FstParts> parts = ReadFst(files, fstPath);
    if (!parts)
        return parts.TakeFailure();
    return LayoutToKeepOf(std::move(*parts), bootBytes, dataBound, fstPath, bootPath);
}

// Splits by the same rule as ReadFst, on bytes already in memory. Input shorter than one entry
// stays whole in `entries`, and the name table is left empty.
FstParts SplitFst(std::vector<uint8_t> bytes)
{
    FstParts parts;
    uint64_t entries = bytes.size();
    if (bytes.size() >= fst::kEntrySize) {
        const uint64_t count = fst::kEntryCount.Get(bytes.data());
        if (count != 0 && count <= bytes.size() / fst::kEntrySize)
            entries = count * fst::kEntrySize;
    }
    // The names are copied from the tail before the resize cuts `bytes` down to the entries.
    parts.names.assign(bytes.begin() + static_cast<std::ptrdiff_t>(entries), bytes.end());
    bytes.resize(static_cast<size_t>(entries));
    parts.entries = std::move(bytes);
    return parts;
}

Result<LayoutToKeep> LayoutToKeepOf(FstParts fst, const uint8_t* bootBytes, uint64_t dataBound,
                                    const std::string& fstPath, const std::string& bootPath)
{
    LayoutToKeep l;
    // boot.bin's fields are checked by CheckPieces before any byte of the FST is looked at.
    l.dolOffset = boot::kDolOffset.GetBytes(bootBytes);
    l.fstOffset = boot::kFstOffset.GetBytes(bootBytes);
    l.fstSize = boot::kFstSize.GetBytes(bootBytes);
    l.fstMaxSize = boot::kFstMaxSize.GetBytes(bootBytes);
    if (Status pieces = CheckPieces(l, bootPath, dataBound); !pieces)
        return pieces.TakeFailure();
    // The two parts are counted together because boot.bin's FST size covers both the entries and
    // the name table.
    const uint64_t fstBytes = fst.entries.size() + fst.names.size();
    if (fstBytes != l.fstSize)
        return Refuse(fstPath, Hex(fstBytes) + " bytes, but " + bootPath + " gives the FST " + Hex(l.fstSize) +
                                   " (its " + boot::kFstSize.name + " at " + Hex(boot::kFstSize.offset) +
                                   "): they are not of one layout");
    // A table of 262,144 entries keeps no parents: its paths, for the
    // messages, are walked for.
    if (Status parsed = l.table.Parse(std::move(fst.entries), std::move(fst.names), FstTable::Parents::Walked); !parsed)
        return Refuse(fstPath, parsed.failure().text);
    // The slots are checked against each other before CheckFiles checks each one against the FST,
    // main.dol and the bound.
    const std::vector<uint32_t> slots = SortedFileSlots(l.table);
    if (Status apart = CheckSlotsApart(l.table, slots); !apart)
        return Refuse(fstPath, apart.failure().text);
    if (Status placed = CheckFiles(l, slots, fstPath, bootPath, dataBound); !placed)
        return placed.TakeFailure();
    return l;
}

} // namespace vantrel
