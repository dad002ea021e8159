/*
 * Compares what a build writes with the existing partition image, in two passes. DiffingOutput,
 * given to the build first, records into a ChangeSet every covered stretch whose bytes differ.
 * PatchingOutput, given to the build once more, sends the bytes inside those stretches to a
 * ChangeWriter and checks that every other covered byte still matches the image, so a folder that
 * changed between the passes is refused. Both read the old image through an ImageWindow, at most
 * ImageWindow::kSize bytes per read, and treat the image as zeros past its old end.
 */
#include "core/update/Differences.h"

#include <algorithm>
#include <cstring>

#include "core/base/HexText.h"

namespace vantrel::update {

namespace {

// Differences are looked for a block at a time.
constexpr size_t kBlock = 64;

bool AllZero(const uint8_t* data, size_t size)
{
    return std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
}

} // namespace

void AddDifferences(ChangeSet& changes, uint64_t offset, const uint8_t* mine, const uint8_t* theirs, size_t size)
{
    // Equal ranges return at once, skipping the per-block scan.
    if (std::memcmp(mine, theirs, size) == 0)
        return;
    // Each differing 64-byte block gives one stretch, trimmed to its first and last differing
    // byte, and ChangeSet::Add joins stretches that lie within 64 bytes of each other. Example: if
    // bytes 3 and 66 differ, the blocks give [3,4) and [66,67), which are joined into [3,67).
    for (size_t at = 0; at < size; at += kBlock) {
        const size_t block = std::min(kBlock, size - at);
        if (std::memcmp(mine + at, theirs + at, block) == 0)
            continue;
        size_t first = at, last = at + block;
        // Both trims stop inside the block, because the memcmp above found at least one differing
        // byte there.
        while (mine[first] == theirs[first])
            ++first;
        while (mine[last - 1] == theirs[last - 1])
            --last;
        // Blocks are visited in rising offset order, which keeps Add's rule that each stretch lies
        // after the last.
        changes.Add(offset + first, last - first);
    }
}

Status DiffingOutput::Write(const uint8_t* data, size_t size)
{
    for (size_t done = 0; done < size;) {
        bool covered = false;
        // Coverage splits the written bytes at its edges. Covered runs are compared, and uncovered
        // ones are skipped, so bytes that no layout uses never become changes.
        const size_t run = static_cast<size_t>(coverage_.Run(written_ + done, size - done, covered));
        if (covered) {
            if (Status compared = Compare(written_ + done, data + done, run); !compared)
                return compared;
        }
        done += run;
    }
    // written_ is the partition-image offset of the next byte the build writes.
    written_ += size;
    return {};
}

Status DiffingOutput::Compare(uint64_t at, const uint8_t* data, size_t size)
{
    const uint64_t oldSize = old_.Size();
    while (size > 0) {
        // Beyond the old end, any block holding a nonzero byte is recorded whole, untrimmed.
        if (at >= oldSize) {
            // Past the old end: what is not zero is new.
            for (size_t from = 0; from < size; from += kBlock) {
                const size_t block = std::min(kBlock, size - from);
                if (!AllZero(data + from, block))
                    changes_.Add(at + from, block);
            }
            return {};
        }
        const size_t run = static_cast<size_t>(std::min<uint64_t>({size, oldSize - at, ImageWindow::kSize}));
        Result<std::span<const uint8_t>> theirs = window_.Bytes(at, run);
        if (!theirs)
            return Fail(FailureKind::Unreadable, "cannot read the image at " + Hex(at) + ": " + theirs.failure().text);
        AddDifferences(changes_, at, data, theirs->data(), run);
        at += run;
        data += run;
        size -= run;
    }
    return {};
}

Status DiffingOutput::Close()
{
    // The new length counts every byte written, covered or not.
    changes_.newLength = written_;
    return {};
}

Status PatchingOutput::Same(uint64_t at, const uint8_t* data, size_t size)
{
    const uint64_t oldSize = old_.Size();
    while (size > 0) {
        if (at >= oldSize) {
            // The diff pass recorded every nonzero block past the old end, so a nonzero byte here,
            // outside a stretch, means the build wrote something different this time.
            if (!AllZero(data, size))
                return Fail(FailureKind::Changed,
                            "the folder changed while the image was updated (at " + Hex(at) + ")");
            return {};
        }
        const size_t run = static_cast<size_t>(std::min<uint64_t>({size, oldSize - at, ImageWindow::kSize}));
        Result<std::span<const uint8_t>> theirs = window_.Bytes(at, run);
        if (!theirs)
            return Fail(FailureKind::Unreadable, "cannot read the image at " + Hex(at) + ": " + theirs.failure().text);
        if (std::memcmp(data, theirs->data(), run) != 0)
            return Fail(FailureKind::Changed, "the folder changed while the image was updated (at " + Hex(at) + ")");
        at += run;
        data += run;
        size -= run;
    }
    return {};
}

Status PatchingOutput::Write(const uint8_t* data, size_t size)
{
    const std::vector<Stretch>& stretches = changes_.stretches;
    while (size > 0) {
        // Stretches are in offset order, so next_ only moves forward; a stretch that ends at or
        // before written_ is finished.
        while (next_ < stretches.size() && stretches[next_].End() <= written_)
            ++next_;
        const Stretch* s = next_ < stretches.size() ? &stretches[next_] : nullptr;
        size_t run;
        // Starts as success, which an uncovered run keeps, since it is neither written nor
        // checked.
        Status done;
        // Inside a stretch, bytes go to the writer up to its end. Before one, they run up to its
        // start (or to the end of the data when no stretch follows) and are cut again at
        // coverage's edges. Example: with stretch [100,120) and 200 bytes from 0, bytes 0 to 100
        // are checked where covered, 100 to 120 are written, and 120 to 200 are checked.
        if (s && written_ >= s->offset) {
            run = static_cast<size_t>(std::min<uint64_t>(size, s->End() - written_));
            done = writer_.Write(written_, {data, run});
        } else {
            run = s ? static_cast<size_t>(std::min<uint64_t>(size, s->offset - written_)) : size;
            bool covered = false;
            run = static_cast<size_t>(coverage_.Run(written_, run, covered));
            if (covered)
                done = Same(written_, data, run);
        }
        if (!done)
            return done;
        written_ += run;
        data += run;
        size -= run;
    }
    return {};
}

Status PatchingOutput::Close()
{
    // A length other than the one the diff pass measured means the build gave something different.
    if (written_ != changes_.newLength)
        return Fail(FailureKind::Changed, "the folder changed while the image was updated (its length)");
    return writer_.Finish();
}

} // namespace vantrel::update
