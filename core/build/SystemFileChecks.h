#pragma once
#include <cstdint>
#include <string>

#include "core/base/Result.h"
#include "core/system/FileSystem.h"

namespace vantrel {

// Refuses (before anything is written) an apploader or a main.dol that the
// console could not load, of the lengths the build measured: the message
// names the file and the field. The apploader is judged first.
Status CheckSystemFiles(FileSystem& files, const std::string& apploaderPath, uint64_t apploaderSize,
                        const std::string& dolPath, uint64_t dolSize);

} // namespace vantrel
