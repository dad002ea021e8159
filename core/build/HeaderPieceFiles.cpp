/*
 * Reads a partition header split into ticket, tmd, cert and an optional h3 file, and hands the
 * bytes to the format's composer. Every piece is opened and measured first, the lengths are
 * checked together, and only then is each piece read in full. The order is always ticket, tmd,
 * cert, h3, and the first failure stops the rest. Open, length and read errors are reported as
 * Unreadable and name the file.
 */
#include "core/build/HeaderPieceFiles.h"

#include <memory>
#include <optional>

#include "core/format/HeaderPieces.h"
#include "core/messages/Messages.h"

namespace vantrel {

using namespace format::header;

namespace {

struct OpenPiece {
    std::unique_ptr<InputFile> file;
    uint64_t length = 0;
};

// The file stays open in the result, so the later read uses the same handle whose length was
// checked.
Result<OpenPiece> Open(FileSystem& files, const std::string& path)
{
    Result<std::unique_ptr<InputFile>> opened = files.OpenRead(path);
    if (!opened)
        return Fail(FailureKind::Unreadable, messages::UnableToOpen(path, opened.failure().text));
    OpenPiece piece{std::move(*opened)};
    Result<uint64_t> length = piece.file->Length();
    if (!length)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, length.failure().text));
    piece.length = *length;
    return piece;
}

// Reads the whole piece, whose length was checked against the format's
// limits; a file that has since grown or shrunk is judged by what was read.
Result<std::vector<uint8_t>> ReadAll(OpenPiece& piece, const std::string& path)
{
    // The buffer is sized by the length taken when the file was opened. Trimming it to the count
    // read lets a file that shrank give fewer bytes, while a file that grew is read only up to the
    // checked length.
    std::vector<uint8_t> bytes(static_cast<size_t>(piece.length));
    Result<size_t> read = ReadFully(*piece.file, bytes.data(), bytes.size());
    if (!read)
        return Fail(FailureKind::Unreadable, messages::CannotReadFile(path, read.failure().text));
    bytes.resize(*read);
    return bytes;
}

} // namespace

Result<std::vector<uint8_t>> ComposeHeaderFromFiles(FileSystem& files, const HeaderPiecePaths& paths)
{
    const PieceNames names{paths.ticket, paths.tmd, paths.cert, paths.h3};
    Result<OpenPiece> ticket = Open(files, paths.ticket);
    if (!ticket)
        return ticket.TakeFailure();
    Result<OpenPiece> tmd = Open(files, paths.tmd);
    if (!tmd)
        return tmd.TakeFailure();
    Result<OpenPiece> cert = Open(files, paths.cert);
    if (!cert)
        return cert.TakeFailure();
    std::optional<OpenPiece> h3;
    // An h3 file is opened only when a path is given.
    if (!paths.h3.empty()) {
        Result<OpenPiece> opened = Open(files, paths.h3);
        if (!opened)
            return opened.TakeFailure();
        h3 = std::move(*opened);
    }

    // A missing h3 size tells the check there is no h3 piece.
    PieceSizes sizes{ticket->length, tmd->length, cert->length, std::nullopt};
    if (h3)
        sizes.h3 = h3->length;
    if (Status fits = CheckPieceSizes(sizes, names); !fits)
        return fits.TakeFailure();

    // Binds each open piece to its path and to the field it fills; cert.bin goes into `chain`.
    struct Read {
        OpenPiece* piece;
        const std::string& path;
        std::vector<uint8_t>* into;
    };
    PieceBytes bytes;
    // bytes.h3 is made present only when there is an h3 file, so the composer can tell an absent
    // h3 from an empty one.
    if (h3)
        bytes.h3.emplace();
    const Read reads[] = {{&*ticket, paths.ticket, &bytes.ticket},
                          {&*tmd, paths.tmd, &bytes.tmd},
                          {&*cert, paths.cert, &bytes.chain},
                          {h3 ? &*h3 : nullptr, paths.h3, h3 ? &*bytes.h3 : nullptr}};
    for (const Read& read : reads) {
        // This skips only the h3 row, and only when there is no h3 file.
        if (!read.piece)
            continue;
        Result<std::vector<uint8_t>> got = ReadAll(*read.piece, read.path);
        if (!got)
            return got.TakeFailure();
        *read.into = std::move(*got);
    }
    return ComposeHeader(bytes, names);
}

} // namespace vantrel
