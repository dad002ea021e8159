#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/Result.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// The files of a partition header split into its pieces; an empty h3 means
// the layout has none (zeros take its place).
struct HeaderPiecePaths {
    std::string ticket, tmd, cert, h3;
};

// Reads the pieces and composes the partition header from them. Every
// refusal names the file; the sizes are checked before anything is read.
Result<std::vector<uint8_t>> ComposeHeaderFromFiles(FileSystem& files, const HeaderPiecePaths& paths);

} // namespace vantrel
