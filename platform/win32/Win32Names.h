#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace vantrel {

// The most UTF-16 units one name (a path's component) holds on Windows'
// file systems (NTFS, ReFS, FAT's long names, exFAT).
constexpr size_t kMaxNameUnits = 255;

// Why Windows cannot open or store `name` (UTF-8) as it is, if it cannot: a
// character it forbids, a dot or space at the end (which its path rules
// drop), a device's name, bytes that are not UTF-8, or more UTF-16 units
// than a name holds.
std::optional<std::string> WindowsNameProblem(const std::string& name);

} // namespace vantrel
