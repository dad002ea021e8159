/*
 * Judges whether the console could load the image's apploader and main.dol. For each piece, a
 * fixed-size head is read through the reader and passed, with the piece's full length, to the
 * format's CheckLoadable. A read failure is returned as a failure, while a piece that cannot be
 * loaded gives its reason as text. CheckSystemFilesOf turns the first such text, the apploader's
 * before main.dol's, into a refusal.
 */
#include "core/read/LoadableSystemFiles.h"

#include <algorithm>
#include <vector>

#include "core/format/Apploader.h"
#include "core/format/Dol.h"
#include "core/messages/Messages.h"

namespace vantrel {

namespace {

// The console's judgement of the piece at `range`, from its first
// `headSize` bytes (zeros past the piece's end).
Result<std::string> Judge(ImageReader& reader, ImageRange range, size_t headSize,
                          Status (*loadable)(const uint8_t*, uint64_t))
{
    // The head is zero-filled, so a piece shorter than it leaves zeros past its end. For example,
    // a 16-byte piece with a 32-byte head reads 16 bytes and keeps 16 zeros.
    std::vector<uint8_t> head(headSize);
    const size_t inPiece = static_cast<size_t>(std::min<uint64_t>(headSize, range.length));
    if (Status read = reader.ReadAt(range.offset, head.data(), inPiece); !read)
        return read.TakeFailure();
    Status checked = loadable(head.data(), range.length);
    return checked ? std::string() : checked.failure().text;
}

} // namespace

Result<SystemFileProblems> JudgeSystemFiles(ImageReader& reader)
{
    SystemFileProblems problems;
    Result<std::string> apploader =
        Judge(reader, reader.ApploaderRange(), format::apploader::kFixedSize, format::apploader::CheckLoadable);
    if (!apploader)
        return apploader.TakeFailure();
    Result<std::string> dol = Judge(reader, reader.DolRange(), format::dol::kHeaderSize, format::dol::CheckLoadable);
    if (!dol)
        return dol.TakeFailure();
    return SystemFileProblems{std::move(*apploader), std::move(*dol)};
}

Status CheckSystemFilesOf(ImageReader& reader)
{
    Result<SystemFileProblems> problems = JudgeSystemFiles(reader);
    if (!problems)
        return problems.TakeFailure();
    if (!problems->apploader.empty())
        return Fail(FailureKind::Refused, messages::CannotLoadPiece("apploader", problems->apploader));
    if (!problems->dol.empty())
        return Fail(FailureKind::Refused, messages::CannotLoadPiece("main.dol", problems->dol));
    return {};
}

} // namespace vantrel
