/*
 * Checks one UTF-8 name component against Windows' naming rules and returns the first problem
 * found as message text, or nothing when the name can be stored. The checks run in a fixed order:
 * bytes one by one, then the last character, then reserved device stems, then UTF-8 validity and
 * the UTF-16 length limit.
 */
#include "Win32Names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Win32Text.h"

namespace vantrel {

std::optional<std::string> WindowsNameProblem(const std::string& name)
{
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte is compared as unsigned, so UTF-8 bytes of 0x80 and above pass; byte 0x1f is
        // shown as "0x1f".
        if (byte < 0x20) {
            char shown[8];
            std::snprintf(shown, sizeof shown, "0x%02x", byte);
            return std::string("Windows forbids the control character ") + shown + " in a name";
        }
        // strchr also matches the string's terminating zero when c is 0, but any byte below 0x20
        // has already returned above.
        if (std::strchr("<>:\"|?*", c) != nullptr)
            return std::string("Windows forbids the character '") + c + "' in a name";
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "Windows drops a dot or space at the end of a name";
    // CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (also with superscript digits),
    // with or without an extension and in any case, name devices.
    std::string stem = name.substr(0, name.find('.'));
    // The stem is what precedes the first dot, with trailing spaces dropped and ASCII letters
    // upper-cased: "nul .txt" gives "NUL", while "console.log" gives "CONSOLE", which is not a
    // device.
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                        ((stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
                         ((stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9') || stem.substr(3) == "\xC2\xB9" ||
                          stem.substr(3) == "\xC2\xB2" || stem.substr(3) == "\xC2\xB3"));
    if (device)
        return "Windows reserves the name for a device";
    // An empty name is never flagged here, even when the conversion gives no result.
    const std::optional<std::wstring> wide = WideFromActive(name);
    if (!wide && !name.empty())
        return "the name is not UTF-8";
    // The limit counts UTF-16 units, so a character outside the basic plane counts twice.
    if (wide && wide->size() > kMaxNameUnits)
        return "the name takes " + std::to_string(wide->size()) + " UTF-16 units, more than the " +
               std::to_string(kMaxNameUnits) + " a Windows name holds";
    return std::nullopt;
}

} // namespace vantrel
