#include "Win32Text.h"

#include <windows.h>

namespace vantrel {

std::optional<std::wstring> WideFromActive(std::string_view text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) != length)
        return std::nullopt;
    return wide;
}

std::optional<std::string> ActiveFromWide(std::wstring_view text)
{
    if (text.empty())
        return std::string();
    // UTF-8 takes every character but a lone surrogate; another code page
    // is asked not to put a look-alike in place of a character it lacks, and
    // says whether it put its default character instead.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* usedDefault = utf8 ? nullptr : &defaulted;
    const int size = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(CP_ACP, flags, text.data(), size, nullptr, 0, nullptr, usedDefault);
    if (length <= 0 || defaulted)
        return std::nullopt;
    std::string narrow(static_cast<size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_ACP, flags, text.data(), size, narrow.data(), length, nullptr, usedDefault) !=
            length ||
        defaulted)
        return std::nullopt;
    return narrow;
}

} // namespace vantrel
