#pragma once

// The one filter every file picker of the program offers.
inline constexpr const char* kAllFilesFilter = "All files (*.*)|*.*||";
