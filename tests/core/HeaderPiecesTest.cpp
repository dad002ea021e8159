/*
 * Tests the header piece functions with hand-worked layouts. ComposeHeader is checked against a
 * header written out byte by byte and then cut apart again by CutHeader. CheckPieceSizes and
 * CutHeader are checked case by case for the exact refusal text each bad size or field yields. The
 * same PieceNames appear in every refusal.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/ByteOrder.h"
#include "core/format/HeaderPieces.h"

namespace vantrel::format::header {
namespace {

using Bytes = std::vector<uint8_t>;

// The piece file names that refusal texts quote, such as "ticket.bin: ...".
const PieceNames kNames{"ticket.bin", "tmd.bin", "cert.bin", "h3.bin"};

// Byte i is seed + 7i + 1 mod 256, so pieces with different seeds differ and a piece put in the
// wrong place shows up in a comparison.
Bytes Filled(uint64_t size, uint8_t seed)
{
    Bytes bytes(static_cast<size_t>(size));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + 1); // never a long run of zeros
    return bytes;
}

// Does no bounds check: the piece must fit in the header from `at`.
void PutAt(Bytes& header, uint64_t at, const Bytes& piece)
{
    std::copy(piece.begin(), piece.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
}

// what names the case; tmdSize and chainSize set the piece lengths, and withH3 adds an H3 table.
struct ComposeCase {
    const char* what;
    uint64_t tmdSize, chainSize;
    bool withH3;
    uint64_t chainAt; // where the chain must land, worked out by hand
};

class ComposeTest : public ::testing::TestWithParam<ComposeCase> {};

// The composed header is the pieces at their places, the six fields, and
// zeros everywhere else: compared with a header written out by hand.
TEST_P(ComposeTest, PlacesEachPieceAndSetsTheFields)
{
    const ComposeCase& c = GetParam();
    PieceBytes pieces{Filled(0x2A4, 1), Filled(c.tmdSize, 2), Filled(c.chainSize, 3), std::nullopt};
    if (c.withH3)
        pieces.h3 = Filled(0x18000, 4);
    const Result<Bytes> composed = ComposeHeader(pieces, kNames);
    ASSERT_TRUE(composed) << composed.failure().text;

    // A 0x20000-byte header of zeros, with the ticket at 0, the TMD at 0x2C0, the chain at chainAt
    // and any H3 table at 0x8000.
    Bytes expected(0x20000, 0);
    PutAt(expected, 0, pieces.ticket);
    PutAt(expected, 0x2C0, pieces.tmd);
    PutAt(expected, c.chainAt, pieces.chain);
    if (c.withH3)
        PutAt(expected, 0x8000, *pieces.h3);
    // Six big-endian fields from 0x2A4: TMD size, TMD offset / 4, chain size, chain offset / 4, H3
    // offset / 4 and 0x20000 / 4. The TMD offset field, for example, is 0x2C0 / 4 = 0xB0.
    PutBE32(&expected[0x2A4], static_cast<uint32_t>(c.tmdSize));
    PutBE32(&expected[0x2A8], 0x2C0 / 4);
    PutBE32(&expected[0x2AC], static_cast<uint32_t>(c.chainSize));
    PutBE32(&expected[0x2B0], static_cast<uint32_t>(c.chainAt / 4));
    PutBE32(&expected[0x2B4], 0x8000 / 4);
    PutBE32(&expected[0x2B8], 0x20000 / 4);
    EXPECT_EQ(expected, *composed);
}

// And cutting the composed header gives back each piece's place and length.
TEST_P(ComposeTest, CuttingTheComposedHeaderFindsThePiecesAgain)
{
    const ComposeCase& c = GetParam();
    // Composed without an H3 piece, yet the cut still gives the H3 range at 0x8000, from the
    // header's fields.
    const Result<Bytes> composed =
        ComposeHeader(PieceBytes{Filled(0x2A4, 1), Filled(c.tmdSize, 2), Filled(c.chainSize, 3), std::nullopt}, kNames);
    ASSERT_TRUE(composed);
    const Result<PieceRanges> cut = CutHeader(composed->data());
    ASSERT_TRUE(cut) << cut.failure().text;
    const std::pair<PieceRange, PieceRange> ranges[] = {{cut->ticket, {0, 0x2A4}},
                                                        {cut->tmd, {0x2C0, c.tmdSize}},
                                                        {cut->chain, {c.chainAt, c.chainSize}},
                                                        {cut->h3, {0x8000, 0x18000}}};
    for (const auto& [got, want] : ranges) {
        EXPECT_EQ(want.offset, got.offset);
        EXPECT_EQ(want.length, got.length);
    }
}

// chainAt is the TMD's end rounded up to 32 bytes: 0x2C0 + 0x208 = 0x4C8 gives 0x4E0, 0x2C0 +
// 0x220 = 0x4E0 stays, and 0x2C0 + 0x22C = 0x4EC gives 0x500. The last case's chain ends exactly
// at 0x8000.
const ComposeCase kComposeCases[] = {
    {"one content record, the TMD ending off a 32 byte boundary", 0x208, 0xA00, true, 0x4E0},
    {"a TMD ending on a 32 byte boundary", 0x220, 0xA00, true, 0x4E0},
    {"two content records", 0x22C, 0x400, true, 0x500},
    {"no H3 table", 0x208, 0xA00, false, 0x4E0},
    {"TMD and chain ending right at the H3 table", 0x208, 0x8000 - 0x4E0, true, 0x4E0},
};

// Test parameter names may hold only letters, digits and underscores, so every other character in
// `what` becomes '_'.
INSTANTIATE_TEST_SUITE_P(Cases, ComposeTest, ::testing::ValuesIn(kComposeCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(CheckPieceSizes, RefusesEachPieceTheHeaderCannotHoldAndNamesIt)
{
    // Each case gives ticket, TMD, chain and optional H3 sizes, and the refusal text expected.
    const struct Case {
        const char* what;
        PieceSizes sizes;
        std::string refusal; // empty: accepted
    } cases[] = {
        {"ticket one byte short",
         {0x2A3, 0x208, 0xA00, 0x18000},
         "ticket.bin: a ticket is 0x2a4 bytes; this one is 0x2a3"},
        {"ticket one byte long",
         {0x2A5, 0x208, 0xA00, std::nullopt},
         "ticket.bin: a ticket is 0x2a4 bytes; this one is 0x2a5"},
        {"TMD without a content record",
         {0x2A4, 0x207, 0xA00, std::nullopt},
         "tmd.bin: a TMD holds its 0x1e4-byte header and at least one 0x24-byte content record; this one is "
         "only 0x207 bytes"},
        {"empty chain", {0x2A4, 0x208, 0, std::nullopt}, "cert.bin: the certificate chain is empty"},
        {"TMD and chain one byte into the H3 table",
         {0x2A4, 0x208, 0x8000 - 0x4E0 + 1, std::nullopt},
         "tmd.bin: this TMD (0x208 bytes at 0x2c0) and the certificate chain cert.bin (0x7b21 bytes behind it) "
         "would reach the H3 table at 0x8000"},
        {"a TMD larger than any header",
         {0x2A4, UINT64_MAX, 0xA00, std::nullopt},
         "tmd.bin: this TMD (0xffffffffffffffff bytes at 0x2c0) and the certificate chain cert.bin (0xa00 bytes "
         "behind it) would reach the H3 table at 0x8000"},
        {"a chain larger than any header",
         {0x2A4, 0x208, UINT64_MAX, std::nullopt},
         "tmd.bin: this TMD (0x208 bytes at 0x2c0) and the certificate chain cert.bin (0xffffffffffffffff bytes "
         "behind it) would reach the H3 table at 0x8000"},
        {"H3 table one byte short",
         {0x2A4, 0x208, 0xA00, 0x17FFF},
         "h3.bin: an H3 table is 0x18000 bytes; this one is 0x17fff"},
        {"smallest pieces", {0x2A4, 0x208, 1, std::nullopt}, ""},
    };
    // An accepted case prints the unexpected failure text; a refused one must match the text
    // exactly.
    for (const Case& c : cases) {
        const Status status = CheckPieceSizes(c.sizes, kNames);
        if (c.refusal.empty()) {
            EXPECT_TRUE(status) << c.what << ": " << status.failure().text;
        } else {
            ASSERT_FALSE(status) << c.what;
            EXPECT_EQ(c.refusal, status.failure().text) << c.what;
        }
    }
}

TEST(ComposeHeader, RefusesPiecesOfTheWrongSize)
{
    // ComposeHeader checks sizes too: a 0x100-byte H3 piece gets the same refusal as in
    // CheckPieceSizes.
    const Result<Bytes> composed =
        ComposeHeader(PieceBytes{Filled(0x2A4, 1), Filled(0x208, 2), Filled(0xA00, 3), Bytes(0x100)}, kNames);
    ASSERT_FALSE(composed);
    EXPECT_EQ("h3.bin: an H3 table is 0x18000 bytes; this one is 0x100", composed.failure().text);
}

// Headers whose fields do not allow the pieces to be cut out: the refusal
// says which piece and why.
TEST(CutHeader, RefusesFieldsThatPointOutsideOrMakePiecesOverlap)
{
    // Each case writes one 32-bit value into the field at `field` of a valid header. For example,
    // a chain offset of 0x400 / 4 puts the chain at 0x400, inside the TMD's 0x2C0-0x4C8.
    const struct Case {
        const char* what;
        uint64_t field;
        uint32_t value;
        std::string refusal;
    } cases[] = {
        {"TMD past the header", 0x2A8, 0x20000 / 4,
         "the TMD (0x20000-0x20208) reaches past the 0x20000-byte header by the header's fields"},
        {"chain running off the end", 0x2AC, 0x20000,
         "the certificate chain (0x4e0-0x204e0) reaches past the 0x20000-byte header by the header's fields"},
        {"H3 table running off the end", 0x2B4, 0x8004 / 4,
         "the H3 table (0x8004-0x20004) reaches past the 0x20000-byte header by the header's fields"},
        {"empty TMD", 0x2A4, 0, "the TMD is empty by the header's fields"},
        {"TMD over the fields", 0x2A8, 0x2A0 / 4,
         "the header's fields (0x2a4-0x2c0) and the TMD (0x2a0-0x4a8) overlap"},
        {"chain over the TMD", 0x2B0, 0x400 / 4,
         "the TMD (0x2c0-0x4c8) and the certificate chain (0x400-0xe00) overlap"},
        {"H3 table over the chain", 0x2B4, 0x800 / 4,
         "the certificate chain (0x4e0-0xee0) and the H3 table (0x800-0x18800) overlap"},
    };
    // TMD 0x208 bytes at 0x2C0, chain 0xA00 bytes at 0x4E0, H3 range at 0x8000; the cut ranges in
    // the refusals start from these.
    const Result<Bytes> standard =
        ComposeHeader(PieceBytes{Filled(0x2A4, 1), Filled(0x208, 2), Filled(0xA00, 3), std::nullopt}, kNames);
    ASSERT_TRUE(standard);
    for (const Case& c : cases) {
        // A fresh copy for each case, so each refusal comes from exactly one changed field.
        Bytes header = *standard;
        PutBE32(&header[c.field], c.value);
        const Result<PieceRanges> cut = CutHeader(header.data());
        ASSERT_FALSE(cut) << c.what;
        EXPECT_EQ(c.refusal, cut.failure().text) << c.what;
    }
}

} // namespace
} // namespace vantrel::format::header
