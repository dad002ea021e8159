#pragma once
#include <cstdint>
#include <string>

#include "ExtractTarget.h"
#include "ImageReader.h"
#include "Result.h"

namespace vantrel {

// The names of the extracted layout, the one that a build from a directory
// reads: partition.bin, sys/{boot.bin,bi2.bin,apploader.img,main.dol}, files/.
namespace extracted {
inline constexpr const char* kPartition = "partition.bin";
inline constexpr const char* kSystem = "sys";
inline constexpr const char* kBoot = "boot.bin";
inline constexpr const char* kBi2 = "bi2.bin";
inline constexpr const char* kApploader = "apploader.img";
inline constexpr const char* kDol = "main.dol";
inline constexpr const char* kFiles = "files";
} // namespace extracted

struct ExtractCounts {
    uint32_t files = 0;
    uint32_t directories = 0;
    uint64_t bytes = 0;
};

// Writes the image's pieces and its tree into `target` in the extracted
// layout, counting what it writes into `counts`. Stops at the first problem;
// what was written so far stays.
Status ExtractImage(ImageReader& reader, ExtractTarget& target, ExtractCounts& counts);

} // namespace vantrel
