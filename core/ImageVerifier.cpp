/*
 * Verifies an image by running the build with an output that compares each written byte with the
 * image instead of storing it. Comparison tracks the output position, captures boot.bin as it
 * passes, and from it learns where the FST lies. After the first difference it keeps capturing
 * until the FST is complete, then refuses writes. ComparedOutput turns that refusal into a write
 * failure, which ends the build. VerifyImage then reports, in this order: cancellation, unreadable
 * image, the described difference, the build's refusal, or equality.
 */
#include "core/ImageVerifier.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/FstTable.h"
#include "core/HexText.h"
#include "core/ImageReader.h"
#include "core/ImageRegions.h"
#include "core/Messages.h"
#include "core/format/BootBin.h"
#include "core/format/Fst.h"
#include "core/format/PartitionHeader.h"

namespace vantrel {

using namespace format;

namespace {

// Everything the build writes, compared with the image byte by byte. After
// the first difference it keeps taking bytes only until the expected FST is
// complete, so that the difference can be named by entry and path; then it
// refuses the next write, which stops the build.
class Comparison {
public:
    explicit Comparison(ImageSource& image) : image_(image), boot_(boot::kSize) {}

    bool Write(const uint8_t* data, size_t size);
    // The build closes its output: anything left in the image is extra.
    void Finish();

    // The image offset of the first mismatch. It stays unset while every byte agrees.
    std::optional<uint64_t> difference;
    std::optional<Failure> unreadable; // the image could not be read where compared
    bool imageEnded = false;  // the difference is the end of the image
    bool imageLonger = false; // the difference is where the build stopped
    uint8_t imageByte = 0, expectedByte = 0;
    // Bytes the build has handed over so far. This is also the image offset of the next write.
    uint64_t written = 0;
    std::vector<uint8_t> fst; // the expected FST and name table, once complete

private:
    void Capture(const uint8_t* data, size_t size);
    void Compare(const uint8_t* data, size_t size);
    bool Stopped() const;

    ImageSource& image_;
    std::vector<uint8_t> boot_;
    std::optional<ImageRange> fstWindow_;
    std::vector<uint8_t> chunk_;
};

// Copies what falls into [start, start + length) of the output into `into`.
void CopyOverlap(uint64_t position, const uint8_t* data, size_t size, uint64_t start, uint8_t* into,
                 uint64_t length)
{
    // For example, position 100, size 50, start 120 and length 10 give [120, 130). That copies
    // data[20..30) into into[0..10).
    const uint64_t from = std::max(position, start);
    const uint64_t to = std::min(position + size, start + length);
    if (from < to)
        std::copy(data + (from - position), data + (to - position), into + (from - start));
}

void Comparison::Capture(const uint8_t* data, size_t size)
{
    // The output starts with the partition header, so boot.bin begins right after it.
    const uint64_t bootStart = header::kSize;
    CopyOverlap(written, data, size, bootStart, boot_.data(), boot::kSize);
    // This runs once, as soon as all of boot.bin has passed. The FST offset is partition-relative,
    // so the header size is added.
    if (!fstWindow_ && written + size >= bootStart + boot::kSize) {
        // boot.bin as the build patched it says where the FST goes.
        fstWindow_ = ImageRange{header::kSize + boot::kFstOffset.GetBytes(boot_.data()),
                                boot::kFstSize.GetBytes(boot_.data())};
        // An FST longer than the two capacities leaves `fst` empty. The difference is then named
        // without entries, and no large buffer is allocated.
        if (fstWindow_->length <= fst::kCapacity + fst::kNameTableCapacity)
            fst.resize(static_cast<size_t>(fstWindow_->length));
    }
    if (fstWindow_ && !fst.empty())
        CopyOverlap(written, data, size, fstWindow_->offset, fst.data(), fst.size());
}

void Comparison::Compare(const uint8_t* data, size_t size)
{
    const uint64_t imageSize = image_.Size();
    // Only bytes the image has are compared. With an image of 1000 bytes, written 990 and size 20,
    // common is 10.
    const size_t common = written >= imageSize ? 0 : static_cast<size_t>(std::min<uint64_t>(size, imageSize - written));
    chunk_.resize(common);
    if (common != 0) {
        if (Status read = image_.ReadAt(written, chunk_.data(), common); !read) {
            unreadable = Fail(FailureKind::Unreadable, "cannot read the image at " + Hex(written) + ": " +
                                                           read.failure().text);
            return;
        }
    }
    const auto [mine, theirs] = std::mismatch(chunk_.begin(), chunk_.end(), data);
    if (mine != chunk_.end()) {
        difference = written + static_cast<uint64_t>(mine - chunk_.begin());
        imageByte = *mine;
        expectedByte = *theirs;
    } else if (common < size) {
        difference = written + common;
        imageEnded = true;
    }
}

bool Comparison::Stopped() const
{
    if (unreadable)
        return true;
    if (!difference)
        return false;
    // A difference before the FST, or before its place is known, stops at once. One inside it
    // waits until the FST is fully captured.
    if (!fstWindow_ || *difference < fstWindow_->offset)
        return true;
    return written >= fstWindow_->offset + fstWindow_->length;
}

bool Comparison::Write(const uint8_t* data, size_t size)
{
    if (Stopped())
        return false;
    // Capture runs even after a difference so that the FST keeps filling.
    Capture(data, size);
    if (!difference)
        Compare(data, size);
    written += size;
    // The write is counted even when this returns false.
    return !Stopped();
}

void Comparison::Finish()
{
    // The build wrote everything equal but the image has more, so the first extra byte is the
    // difference.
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
        // This failure is what makes the build stop at the difference.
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
    // Every question is answered yes, so no prompt ends verification early. The output comes from
    // the environment rather than a choice.
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::string> ChooseOutput() override { return std::nullopt; }
    void OpenProgress(uint32_t, uint64_t, const std::string&) override {}
    void SetProgressPos(int32_t) override {}
    void CloseProgress() override {}
    Status Poll() override
    {
        // A cancellation is returned only when a callback was given and it asks for one.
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
    // When the build gave no failure message, a generic creation-failed text is used.
    return text.empty() ? messages::CreationFailed(false) : text;
}

std::string DescribeDifference(const Comparison& c, const BuildResult& build)
{
    const uint64_t expectedSize = ImageLength(build.layout);
    FstTable table;
    // Entries are named only when the captured FST parses. Otherwise the region text stays
    // generic.
    const bool haveTable = !c.fst.empty() && table.Parse(c.fst);
    const uint64_t at = *c.difference;
    const std::string region = DescribeImageOffset(at, build.layout, haveTable ? &table : nullptr);
    if (c.imageLonger)
        return "the image has bytes past the " + Hex(expectedSize) + " bytes the build writes, from " + Hex(at);
    if (c.imageEnded)
        return "the image ends at " + Hex(at) + " (" + region + "); the build writes " + Hex(expectedSize) +
               " bytes";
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

    // A difference is checked before the build's outcome. Refusing a write makes the build fail,
    // so a failed outcome means the inputs were refused only when nothing differed.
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
    // Everything matched, so the bytes written are exactly the image's length.
    result.expectedSize = comparison.written;
    return result;
}

} // namespace vantrel
