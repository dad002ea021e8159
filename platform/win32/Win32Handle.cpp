/*
 * Turns Windows error codes into the message text used as failure reasons, and reads which file a
 * path leads to from an open handle's volume serial and file index.
 */
#include "Win32Handle.h"

namespace vantrel {

std::string Win32Reason(DWORD error)
{
    char text[512] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                               sizeof text, nullptr);
    // FormatMessageA returns the count of characters it wrote; trailing CR, LF and spaces are cut
    // off by shrinking n, so a message ending in "\r\n" is returned without them.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
        --n;
    // n is 0 when FormatMessageA fails or the text was only blanks; the code is given instead,
    // e.g. "system error 5".
    if (n == 0)
        return "system error " + std::to_string(error);
    return std::string(text, n);
}

std::string Win32Reason()
{
    return Win32Reason(::GetLastError());
}

std::optional<FileIdentity> Win32Identity(const std::string& path)
{
    // Backup semantics lets CreateFileA open directories as well as files;
    // no access rights are needed to read the identity.
    Win32Handle handle(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.Valid())
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle.Get(), &info))
        return std::nullopt;
    // The index's two 32-bit halves are joined high first: high 1 and low 2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace vantrel
