/*
 * Builds a partition header out of its ticket, TMD, certificate chain and optional H3 table, and
 * finds where those pieces lie in an existing header. CheckPieceSizes refuses sizes that cannot be
 * laid out. ComposeHeader runs that check first, then copies each piece into a zeroed kSize buffer
 * and writes the size and offset fields. CutHeader works the other way: it reads the ranges from
 * the header's own fields. It refuses any range that is empty, runs past kSize or overlaps
 * another, counting the field block itself as a range.
 */
#include "core/format/HeaderPieces.h"

#include <algorithm>

#include "core/base/HexText.h"

namespace vantrel::format::header {

namespace {

// The piece's name (its file) leads the text, so the refusal points at the input that is wrong.
Failure Refuse(const std::string& name, const std::string& why)
{
    return Fail(FailureKind::Refused, name + ": " + why);
}

// Copies with no bounds check, so callers must have passed CheckPieceSizes first; otherwise the
// copy runs past the header's end.
void Place(std::vector<uint8_t>& header, uint64_t at, const std::vector<uint8_t>& piece)
{
    std::copy(piece.begin(), piece.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

Status CheckPieceSizes(const PieceSizes& sizes, const PieceNames& names)
{
    // kTicketSize equals the first field's offset 0x2A4, so a ticket of exactly that size fills
    // every byte in front of the fields.
    if (sizes.ticket != kTicketSize)
        return Refuse(names.ticket, "a ticket is " + Hex(kTicketSize) + " bytes; this one is " + Hex(sizes.ticket));
    if (sizes.tmd < kTmdMinSize)
        return Refuse(names.tmd, "a TMD holds its " + Hex(kTmdHeaderSize) + "-byte header and at least one " +
                                     Hex(kTmdContentRecordSize) + "-byte content record; this one is only " +
                                     Hex(sizes.tmd) + " bytes");
    // A zero-length chain would also be refused later by CutHeader, which rejects empty ranges.
    if (sizes.chain == 0)
        return Refuse(names.chain, "the certificate chain is empty");
    // Each term is bounded before the sum, so that the sum cannot wrap.
    if (sizes.tmd > kH3Place || sizes.chain > kH3Place || ChainPlace(sizes.tmd) + sizes.chain > kH3Place)
        return Refuse(names.tmd, "this TMD (" + Hex(sizes.tmd) + " bytes at " + Hex(kTmdPlace) +
                                     ") and the certificate chain " + names.chain + " (" + Hex(sizes.chain) +
                                     " bytes behind it) would reach the H3 table at " + Hex(kH3Place));
    // The H3 table is optional, but when given it must be exactly kH3Size: from kH3Place 0x8000 it
    // then fills up to 0x20000, the header's end.
    if (sizes.h3 && *sizes.h3 != kH3Size)
        return Refuse(names.h3, "an H3 table is " + Hex(kH3Size) + " bytes; this one is " + Hex(*sizes.h3));
    return {};
}

Result<std::vector<uint8_t>> ComposeHeader(const PieceBytes& pieces, const PieceNames& names)
{
    // h3 stays nullopt unless a table is given, so the check can tell an absent table from one of
    // the wrong size.
    PieceSizes sizes{pieces.ticket.size(), pieces.tmd.size(), pieces.chain.size(), std::nullopt};
    if (pieces.h3)
        sizes.h3 = pieces.h3->size();
    if (Status fits = CheckPieceSizes(sizes, names); !fits)
        return fits.TakeFailure();

    // The vector starts zeroed, so gaps, an absent H3 table and the data size field all stay zero.
    std::vector<uint8_t> header(kSize);
    // For the smallest TMD, 0x208 bytes, the chain goes at RoundUp(0x2C0 + 0x208, 32) =
    // RoundUp(0x4C8, 32) = 0x4E0.
    const uint64_t chainPlace = ChainPlace(sizes.tmd);
    Place(header, 0, pieces.ticket);
    Place(header, kTmdPlace, pieces.tmd);
    Place(header, chainPlace, pieces.chain);
    if (pieces.h3)
        Place(header, kH3Place, *pieces.h3);
    // The casts cannot cut bits, because CheckPieceSizes bounded both sizes by kH3Place.
    kTmdSize.Put(header.data(), static_cast<uint32_t>(sizes.tmd));
    kTmdOffset.PutBytes(header.data(), kTmdPlace);
    kChainSize.Put(header.data(), static_cast<uint32_t>(sizes.chain));
    kChainOffset.PutBytes(header.data(), chainPlace);
    kH3Offset.PutBytes(header.data(), kH3Place);
    kDataOffset.PutBytes(header.data(), kDataPlace);
    return header;
}

// header must point at kSize readable bytes; every range is taken from its fields.
Result<PieceRanges> CutHeader(const uint8_t* header)
{
    struct Named {
        const char* name;
        PieceRange range;
    };
    // The field block 0x2A4-0x2C0 counts as a piece, so no range read from the fields may cover
    // the fields themselves.
    const PieceRange fields{kTmdSize.offset, kFieldsEnd - kTmdSize.offset};
    // Only the H3 table's offset comes from the header; its length is always kH3Size.
    const PieceRanges ranges{{0, kTicketSize},
                             {kTmdOffset.GetBytes(header), kTmdSize.Get(header)},
                             {kChainOffset.GetBytes(header), kChainSize.Get(header)},
                             {kH3Offset.GetBytes(header), kH3Size}};
    const Named pieces[] = {
        {"the header's fields", fields},         {"the ticket", ranges.ticket}, {"the TMD", ranges.tmd},
        {"the certificate chain", ranges.chain}, {"the H3 table", ranges.h3},
    };
    auto describe = [](const Named& piece) {
        return std::string(piece.name) + " (" + Hex(piece.range.offset) + "-" +
               Hex(piece.range.offset + piece.range.length) + ")";
    };
    for (const Named& piece : pieces) {
        if (piece.range.length == 0)
            return Fail(FailureKind::Corrupt, std::string(piece.name) + " is empty by the header's fields");
        // Offset is checked first and length compared to the room left, so the sum is never formed
        // and cannot wrap. For example, offset 0x1FFF0 with length 0x20 is refused, since 0x20 >
        // 0x10.
        if (piece.range.offset > kSize || piece.range.length > kSize - piece.range.offset)
            return Fail(FailureKind::Corrupt,
                        describe(piece) + " reaches past the " + Hex(kSize) + "-byte header by the header's fields");
    }
    // Each pair is tested once, with b running after a. Ranges are half-open, so the ticket
    // 0-0x2A4 and the fields 0x2A4-0x2C0 count as apart.
    for (const Named& a : pieces) {
        for (const Named* b = &a + 1; b != std::end(pieces); ++b) {
            const bool apart = a.range.offset + a.range.length <= b->range.offset ||
                               b->range.offset + b->range.length <= a.range.offset;
            if (!apart)
                return Fail(FailureKind::Corrupt, describe(a) + " and " + describe(*b) + " overlap");
        }
    }
    return ranges;
}

} // namespace vantrel::format::header
