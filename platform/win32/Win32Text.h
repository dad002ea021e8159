#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Text between the program and the system's UTF-16 calls. Inside, every
// string is in the active code page, which the programs' manifest makes
// UTF-8 (activeCodePage, Windows 10 1903 and later; README): the ANSI calls
// take and give UTF-8 then. The few calls that hand the program names it did
// not choose (a directory's listing) are made wide and converted here, so
// that a name the code page cannot hold exactly (on an older Windows) is
// refused rather than taken with a character changed.

// `text` as UTF-16; none when it is not valid in the active code page.
std::optional<std::wstring> WideFromActive(std::string_view text);
// `text` in the active code page; none when it cannot be written there
// exactly (a character it lacks, or a lone surrogate).
std::optional<std::string> ActiveFromWide(std::wstring_view text);

} // namespace vantrel
