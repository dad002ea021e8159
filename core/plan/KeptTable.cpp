/*
 * Streams the new FST's entries and name table to a sink in 64 KiB chunks. Entries go out in the
 * given order, with each directory's parent and end recomputed for its new position. Names are
 * written on the fly with zero gaps when their offsets rise along that order; otherwise the
 * constructor lays them into a prebuilt, zero-filled buffer that is sent whole.
 */
#include "core/plan/KeptTable.h"

#include <algorithm>
#include <cstring>

#include "core/format/Fst.h"

namespace vantrel::kept {

using namespace format;

namespace {

// Gathers bytes into chunks of a fixed size for a sink.
class Chunks {
public:
    explicit Chunks(const TableSource::Sink& sink) : sink_(sink), buffer_(kSize) {}
    Status Add(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            // Copies as much as the buffer can take, sending it on each time it fills.
            const size_t run = std::min(size, kSize - filled_);
            std::memcpy(buffer_.data() + filled_, data, run);
            filled_ += run;
            data += run;
            size -= run;
            if (filled_ == kSize) {
                if (Status given = Flush(); !given)
                    return given;
            }
        }
        return {};
    }
    Status Zeros(uint64_t size)
    {
        static const uint8_t zeros[256] = {};
        while (size > 0) {
            const size_t run = static_cast<size_t>(std::min<uint64_t>(size, sizeof zeros));
            if (Status added = Add(zeros, run); !added)
                return added;
            size -= run;
        }
        return {};
    }
    Status Flush()
    {
        if (filled_ == 0)
            return {};
        // filled_ is reset before the sink runs, so after a failed send the buffer counts as
        // empty.
        const size_t size = std::exchange(filled_, 0);
        return sink_({buffer_.data(), size});
    }

private:
    static constexpr size_t kSize = 64 * 1024;
    const TableSource::Sink& sink_;
    std::vector<uint8_t> buffer_;
    size_t filled_ = 0;
};

} // namespace

KeptTable::KeptTable(const SizedTree& tree, std::vector<uint32_t> order, std::vector<uint32_t> nameOffsets,
                     uint32_t rootParent, uint64_t namesSize)
    : tree_(tree), order_(std::move(order)), nameOffsets_(std::move(nameOffsets)), rootParent_(rootParent),
      namesSize_(namesSize)
{
    if (NamesInOrder())
        return;
    // Zero-filled, so each copied name ends in a NUL and gaps between names stay zero; memcpy
    // copies only the name's characters.
    names_.assign(static_cast<size_t>(namesSize_), 0);
    for (size_t k = 1; k < order_.size(); ++k) {
        const std::string_view name = tree_.Name(order_[k]);
        std::memcpy(names_.data() + nameOffsets_[order_[k]], name.data(), name.size());
    }
}

bool KeptTable::NamesInOrder() const
{
    uint64_t end = 0;
    for (size_t k = 1; k < order_.size(); ++k) {
        const uint32_t s = order_[k];
        // Offsets must never go backward and the last name with its NUL must fit namesSize_:
        // offsets 0 for "ab" and 3 for "c" end at 5.
        if (nameOffsets_[s] < end)
            return false;
        end = uint64_t{nameOffsets_[s]} + tree_.Name(s).size() + 1;
    }
    return end <= namesSize_;
}

Status KeptTable::Each(PieceKind kind, const Sink& sink) const
{
    return kind == PieceKind::Fst ? EachEntry(sink) : EachName(sink);
}

Status KeptTable::EachEntry(const Sink& sink) const
{
    Chunks chunks(sink);
    const uint32_t count = static_cast<uint32_t>(order_.size());
    struct Open {
        uint32_t index, end;
    };
    std::vector<Open> open;
    uint8_t stored[fst::kEntrySize];
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t s = order_[k];
        const fst::Entry e = tree_.At(s);
        // Directories whose span ends at or before `k` are closed, so the back of `open` is this
        // entry's parent.
        while (!open.empty() && open.back().end <= k)
            open.pop_back();
        if (e.IsDirectory()) {
            // A directory holds the same entries as in the tree: its subtree
            // spans as many.
            const uint32_t end = k == 0 ? count : k + (e.NextIndex() - s);
            fst::StoreEntry(stored,
                            fst::Entry::Directory(nameOffsets_[s], k == 0 ? rootParent_ : open.back().index, end));
            open.push_back({k, end});
        } else {
            // A file keeps the tree's data offset and size; only its name offset is new.
            fst::StoreEntry(stored, fst::Entry{fst::kFileType, nameOffsets_[s], e.dataOffset, e.size});
        }
        if (Status added = chunks.Add(stored, sizeof stored); !added)
            return added;
    }
    return chunks.Flush();
}

Status KeptTable::EachName(const Sink& sink) const
{
    // names_ is filled only when the constructor found the names out of order.
    if (!names_.empty())
        return sink(names_);
    Chunks chunks(sink);
    uint64_t at = 0;
    for (size_t k = 1; k < order_.size(); ++k) {
        const uint32_t s = order_[k];
        const char* name = tree_.NameAt(s);
        const size_t size = std::strlen(name) + 1;
        // Zeros fill the gap from the previous name's NUL to this name's offset; the name is then
        // added with its NUL.
        Status added = chunks.Zeros(nameOffsets_[s] - at);
        if (added)
            added = chunks.Add(reinterpret_cast<const uint8_t*>(name), size);
        if (!added)
            return added;
        at = nameOffsets_[s] + size;
    }
    // The table is padded with zeros up to namesSize_.
    if (Status padded = chunks.Zeros(namesSize_ - at); !padded)
        return padded;
    return chunks.Flush();
}

} // namespace vantrel::kept
