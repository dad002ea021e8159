#include "core/read/ImageVerifier.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/HexText.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/FstTable.h"
#include "core/format/PartitionHeader.h"
#include "core/messages/Messages.h"
#include "core/read/ImageReader.h"
#include "core/read/ImageRegions.h"
#include "core/read/ImageWindow.h"

namespace vantrel {

using namespace format;

namespace {

// Everything the build writes, compared with the image byte by byte, the
// image read through the readers' window. After the first difference it
// keeps taking bytes only until the expected FST is complete, so that the
// difference can be named by entry and path; then it refuses the next write,
// which stops the build.
class Comparison {
public:
    explicit Comparison(ImageSource& image) : image_(image), window_(image), boot_(boot::kSize) {}

    // False once the build must stop: the difference is found and named, or
    // the image cannot be read.
    bool Write(const uint8_t* data, size_t size);
    // The build closes its output: anything left in the image is extra.
    void Finish();
    // The expected FST and name table, when the difference lies past their
    // start (else none): as far as the image matched, read from it, and the
    // rest as the build wrote it, zeros past where it stopped.
    std::vector<uint8_t> ExpectedFst() const;

    std::optional<uint64_t> difference;
    std::optional<Failure> unreadable; // the image could not be read where compared
    bool imageEnded = false;           // the difference is the end of the image
    bool imageLonger = false;          // the difference is where the build stopped
    uint8_t imageByte = 0, expectedByte = 0;
    uint64_t written = 0;

private:
    void CaptureBoot(const uint8_t* data, size_t size);
    void Compare(const uint8_t* data, size_t size);
    // At the first difference: keeps the build's bytes of the FST from the
    // write that differs on, when the FST is still to come.
    void StartFstCapture();
    bool Stopped() const;

    ImageSource& image_;
    ImageWindow window_;
    std::vector<uint8_t> boot_;
    std::optional<ImageRange> fstWindow_;
    // The build's bytes of the FST from the write that differs on, and the
    // output offset they start at.
    std::vector<uint8_t> fstFromBuild_;
    uint64_t fstFromBuildAt_ = 0;
};

// Copies what falls into [start, start + length) of the output into `into`.
void CopyOverlap(uint64_t position, const uint8_t* data, size_t size, uint64_t start, uint8_t* into, uint64_t length)
{
    const uint64_t from = std::max(position, start);
    const uint64_t to = std::min(position + size, start + length);
    if (from < to)
        std::copy(data + (from - position), data + (to - position), into + (from - start));
}

void Comparison::CaptureBoot(const uint8_t* data, size_t size)
{
    const uint64_t bootStart = header::kSize;
    if (fstWindow_)
        return;
    CopyOverlap(written, data, size, bootStart, boot_.data(), boot::kSize);
    if (written + size >= bootStart + boot::kSize) {
        // boot.bin as the build patched it says where the FST goes.
        fstWindow_ =
            ImageRange{header::kSize + boot::kFstOffset.GetBytes(boot_.data()), boot::kFstSize.GetBytes(boot_.data())};
    }
}

void Comparison::Compare(const uint8_t* data, size_t size)
{
    const uint64_t imageSize = image_.Size();
    const uint64_t end = written + (written >= imageSize ? 0 : std::min<uint64_t>(size, imageSize - written));
    // Every byte the image has of this write is read before a difference in
    // it counts.
    std::optional<uint64_t> mismatch;
    for (uint64_t at = written; at < end;) {
        // What the window holds of the write first, then the rest from its
        // end: a failure names where the window could not go on.
        std::span<const uint8_t> bytes = window_.Held(at, end - at);
        if (bytes.empty()) {
            const size_t run = static_cast<size_t>(std::min<uint64_t>(end - at, ImageWindow::kSize));
            Result<std::span<const uint8_t>> read = window_.Bytes(at, run);
            if (!read) {
                unreadable =
                    Fail(FailureKind::Unreadable, "cannot read the image at " + Hex(at) + ": " + read.failure().text);
                return;
            }
            bytes = *read;
        }
        const size_t run = bytes.size();
        const uint8_t* mine = bytes.data();
        const uint8_t* theirs = data + (at - written);
        if (!mismatch && std::memcmp(mine, theirs, run) != 0) {
            const size_t k = static_cast<size_t>(std::mismatch(mine, mine + run, theirs).first - mine);
            mismatch = at + k;
            imageByte = mine[k];
            expectedByte = theirs[k];
        }
        at += run;
    }
    if (mismatch)
        difference = mismatch;
    else if (end < written + size) {
        difference = end;
        imageEnded = true;
    }
}

bool Comparison::Stopped() const
{
    if (unreadable)
        return true;
    if (!difference)
        return false;
    if (!fstWindow_ || *difference < fstWindow_->offset)
        return true;
    return written >= fstWindow_->offset + fstWindow_->length;
}

void Comparison::StartFstCapture()
{
    if (!fstWindow_ || *difference < fstWindow_->offset || fstWindow_->length > fst::kMaxSize)
        return;
    // Before this write the image holds what the build wrote; from it on the
    // build's own bytes are kept, up to the FST's end.
    const uint64_t fstEnd = fstWindow_->offset + fstWindow_->length;
    fstFromBuildAt_ = std::max(written, fstWindow_->offset);
    if (fstFromBuildAt_ < fstEnd)
        fstFromBuild_.resize(static_cast<size_t>(fstEnd - fstFromBuildAt_));
}

bool Comparison::Write(const uint8_t* data, size_t size)
{
    // Most writes, once boot.bin is behind, lie in the window and match it.
    if (!difference && fstWindow_) {
        const std::span<const uint8_t> held = window_.Held(written, size);
        if (held.size() == size && std::memcmp(held.data(), data, size) == 0) {
            written += size;
            return true;
        }
    }
    if (Stopped())
        return false;
    CaptureBoot(data, size);
    if (!difference) {
        Compare(data, size);
        if (difference)
            StartFstCapture();
    }
    if (!fstFromBuild_.empty())
        CopyOverlap(written, data, size, fstFromBuildAt_, fstFromBuild_.data(), fstFromBuild_.size());
    written += size;
    return !Stopped();
}

std::vector<uint8_t> Comparison::ExpectedFst() const
{
    if (!difference || !fstWindow_ || *difference < fstWindow_->offset || fstWindow_->length > fst::kMaxSize)
        return {};
    std::vector<uint8_t> fst(static_cast<size_t>(fstWindow_->length));
    const uint64_t fromImage =
        (fstFromBuild_.empty() ? fstWindow_->offset + fstWindow_->length : fstFromBuildAt_) - fstWindow_->offset;
    if (fromImage != 0 && !image_.ReadAt(fstWindow_->offset, fst.data(), static_cast<size_t>(fromImage)))
        return {};
    std::copy(fstFromBuild_.begin(), fstFromBuild_.end(), fst.begin() + static_cast<std::ptrdiff_t>(fromImage));
    return fst;
}

void Comparison::Finish()
{
    if (!difference && image_.Size() > written) {
        difference = written;
        imageLonger = true;
    }
}

class ComparedOutput : public OutputFile {
public:
    explicit ComparedOutput(Comparison& comparison) : comparison_(comparison) {}
    Status Write(const uint8_t* data, size_t size) override
    {
        if (comparison_.Write(data, size))
            return {};
        return Fail(FailureKind::Refused, "the image differs");
    }
    Status Flush() override { return {}; }
    Status Close() override
    {
        comparison_.Finish();
        return {};
    }

private:
    Comparison& comparison_;
};

// Answers Yes; the build's own failure says why it stopped.
class VerifyHost : public UnattendedHost {
public:
    explicit VerifyHost(VerifyPoll poll) : poll_(std::move(poll)) {}

    Status Poll() override { return poll_ ? poll_() : Status(); }

private:
    VerifyPoll poll_;
};

std::string DescribeDifference(const Comparison& c, const BuildResult& build)
{
    const uint64_t expectedSize = ImageLength(build.layout);
    FstTable table;
    std::vector<uint8_t> fst = c.ExpectedFst();
    const bool haveTable = !fst.empty() && table.Parse(std::move(fst));
    const uint64_t at = *c.difference;
    const std::string region = DescribeImageOffset(at, build.layout, haveTable ? &table : nullptr);
    if (c.imageLonger)
        return "the image has bytes past the " + Hex(expectedSize) + " bytes the build writes, from " + Hex(at);
    if (c.imageEnded)
        return "the image ends at " + Hex(at) + " (" + region + "); the build writes " + Hex(expectedSize) + " bytes";
    return "first difference at " + Hex(at) + " (" + region + "): the image has " + Hex(c.imageByte) +
           ", the build writes " + Hex(c.expectedByte);
}

} // namespace

Result<VerifyResult> VerifyImage(ImageSource& image, const BuildInputs& inputs, FileSystem& files,
                                 DirectoryLister& lister, VerifyPoll poll)
{
    Comparison comparison(image);
    ComparedOutput compared(comparison);
    VerifyHost host(std::move(poll));
    const BuildResult build = RunBuild(inputs, BuildEnvironment{host, files, lister, &compared});

    if (build.outcome == BuildOutcome::Cancelled)
        return Cancelled();
    if (comparison.unreadable)
        return *comparison.unreadable;
    VerifyResult result;
    if (comparison.difference) {
        result.expectedSize = ImageLength(build.layout);
        result.difference = DescribeDifference(comparison, build);
        return result;
    }
    if (build.outcome != BuildOutcome::Created) {
        result.refusal = build.failure ? *build.failure : Fail(FailureKind::Refused, messages::CreationFailed(false));
        return result;
    }
    result.same = true;
    result.expectedSize = comparison.written;
    return result;
}

} // namespace vantrel
