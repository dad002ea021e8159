#pragma once
#include <string>

#include "DiscImage.h"
#include "core/base/Result.h"
#include "core/system/FileSystem.h"

namespace vantrel::disc {

// Where a disc's own pieces come from: an extracted disc/header.bin and
// disc/region.bin when the input folder has them (empty when not), else the
// partition's boot.bin (given) and bi2.bin.
struct DiscPiecePaths {
    std::string bi2, header, region;
};

// Reads the pieces. header.bin may hold 0x100 to 0x440 bytes (the fields
// from 0x400 on belong to the partition and are left out), region.bin
// exactly 0x20. Every refusal names the file.
Result<DiscPieces> ReadDiscPieces(FileSystem& files, const DiscPiecePaths& paths, const uint8_t* boot);

} // namespace vantrel::disc
