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

namespace vantrel {

using namespace format;

namespace {

// The image is read ahead this many bytes at a time.
constexpr size_t kWindowSize = 1 << 20;

constexpr uint64_t kMaxFstSize = fst::kCapacity + fst::kNameTableCapacity;

// Everything the build writes, compared with the image byte by byte, the
// image read ahead a window at a time. After the first difference it keeps
// taking bytes only until the expected FST is complete, so that the
// difference can be named by entry and path; then it refuses the next write,
// which stops the build.
class Comparison {
public:
    explicit Comparison(ImageSource& image) : image_(image), boot_(boot::kSize) {}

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
    // Makes the window hold the image's bytes at `at`, at most up to `end`
    // when they cannot be read ahead; fails when not even those can be read.
    Status Reach(uint64_t at, uint64_t end);
    bool Stopped() const;

    ImageSource& image_;
    std::vector<uint8_t> boot_;
    std::optional<ImageRange> fstWindow_;
    // The build's bytes of the FST from the write that differs on, and the
    // output offset they start at.
    std::vector<uint8_t> fstFromBuild_;
    uint64_t fstFromBuildAt_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowStart_ = 0;
    size_t windowFilled_ = 0;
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

Status Comparison::Reach(uint64_t at, uint64_t end)
{
    if (at >= windowStart_ && at - windowStart_ < windowFilled_)
        return {};
    if (!window_)
        window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize);
    windowFilled_ = 0;
    const size_t ahead = static_cast<size_t>(std::min<uint64_t>(kWindowSize, image_.Size() - at));
    const size_t exact = static_cast<size_t>(std::min<uint64_t>(kWindowSize, end - at));
    Status read;
    for (const size_t size : {ahead, exact}) {
        if (read = image_.ReadAt(at, window_.get(), size); read) {
            windowStart_ = at;
            windowFilled_ = size;
            return {};
        }
    }
    return read;
}

void Comparison::Compare(const uint8_t* data, size_t size)
{
    const uint64_t imageSize = image_.Size();
    const uint64_t end = written + (written >= imageSize ? 0 : std::min<uint64_t>(size, imageSize - written));
    // Every byte the image has of this write is read before a difference in
    // it counts.
    std::optional<uint64_t> mismatch;
    for (uint64_t at = written; at < end;) {
        if (Status reached = Reach(at, end); !reached) {
            unreadable =
                Fail(FailureKind::Unreadable, "cannot read the image at " + Hex(at) + ": " + reached.failure().text);
            return;
        }
        const size_t run = static_cast<size_t>(std::min<uint64_t>(end, windowStart_ + windowFilled_) - at);
        const uint8_t* mine = window_.get() + (at - windowStart_);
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
    if (!fstWindow_ || *difference < fstWindow_->offset || fstWindow_->length > kMaxFstSize)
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
    if (!difference && fstWindow_ && windowFilled_ != 0 && written >= windowStart_ &&
        written - windowStart_ <= windowFilled_ && size <= windowFilled_ - (written - windowStart_) &&
        std::memcmp(window_.get() + (written - windowStart_), data, size) == 0) {
        written += size;
        return true;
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
    if (!difference || !fstWindow_ || *difference < fstWindow_->offset || fstWindow_->length > kMaxFstSize)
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
        return Fail(FailureKind::Unwritable, "the image differs");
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

// Answers Yes and keeps the build's reasons for stopping.
class VerifyHost : public BuildHost {
public:
    explicit VerifyHost(std::function<bool()> cancelRequested) : cancelRequested_(std::move(cancelRequested)) {}

    void ShowMessage(MessageKind kind, const std::string& text) override
    {
        if (kind == MessageKind::Failure)
            messages.push_back(text);
    }
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::string> ChooseOutput() override { return std::nullopt; }
    void OpenProgress(uint32_t, uint64_t, const std::string&) override {}
    void SetProgressPos(int32_t) override {}
    void CloseProgress() override {}
    Status Poll() override
    {
        if (cancelRequested_ && cancelRequested_())
            return Cancelled();
        return {};
    }

    std::vector<std::string> messages;

private:
    std::function<bool()> cancelRequested_;
};

// The build's own account of why it stopped.
std::string BuildMessages(const std::vector<std::string>& messages)
{
    std::string text;
    for (const std::string& message : messages) {
        if (!text.empty())
            text += "; ";
        text += message;
    }
    return text.empty() ? messages::CreationFailed(false) : text;
}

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
                                 DirectoryLister& lister, std::function<bool()> cancelRequested)
{
    Comparison comparison(image);
    ComparedOutput compared(comparison);
    VerifyHost host(std::move(cancelRequested));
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
    if (build.outcome != BuildOutcome::Created)
        return Fail(FailureKind::Refused, BuildMessages(host.messages));
    result.same = true;
    result.expectedSize = comparison.written;
    return result;
}

} // namespace vantrel
