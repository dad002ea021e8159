#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/format/PartitionHeader.h"

// The partition header as the field's extracted layouts hold it: split into
// the ticket, the TMD, the certificate chain and the H3 table. Composing puts
// the pieces where the field's tools place them; cutting takes them out of a
// header by its own fields.
namespace vantrel::format::header {

// A TMD is its signed header followed by one record per content; a partition
// has at least one content.
constexpr uint64_t kTmdHeaderSize = 0x1E4;
constexpr uint64_t kTmdContentRecordSize = 0x24;
constexpr uint64_t kTmdMinSize = kTmdHeaderSize + kTmdContentRecordSize;
// Where composing puts the partition data.
constexpr uint64_t kDataPlace = kSize;

// Where composing puts a chain behind a TMD of `tmdSize` bytes.
constexpr uint64_t ChainPlace(uint64_t tmdSize)
{
    return RoundUp(kTmdPlace + tmdSize, kChainAlign);
}

// The names the pieces go by in refusals (their files).
struct PieceNames {
    std::string ticket, tmd, chain, h3;
};

// The pieces' lengths; no H3 table means zeros in its place.
struct PieceSizes {
    uint64_t ticket = 0, tmd = 0, chain = 0;
    std::optional<uint64_t> h3;
};

// Whether pieces of these sizes compose into a header; the refusal names the
// piece and what is wrong with it.
Status CheckPieceSizes(const PieceSizes& sizes, const PieceNames& names);

struct PieceBytes {
    std::vector<uint8_t> ticket, tmd, chain;
    std::optional<std::vector<uint8_t>> h3;
};

// The kSize bytes of header the pieces compose into: each piece in its place,
// the fields at 0x2A4-0x2B8 saying where, zeros everywhere else (the data
// size field included).
Result<std::vector<uint8_t>> ComposeHeader(const PieceBytes& pieces, const PieceNames& names);

// A stretch of the header: its offset and length.
struct PieceRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct PieceRanges {
    PieceRange ticket, tmd, chain, h3;
};

// Where the pieces of a header (kSize bytes) lie by its fields, or a refusal
// that says why they cannot be cut out: a piece that is empty or reaches
// outside the header, or two that overlap (the fields included).
Result<PieceRanges> CutHeader(const uint8_t* header);

} // namespace vantrel::format::header
