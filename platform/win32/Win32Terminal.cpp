#include "Win32Terminal.h"

#include <atomic>

#include <windows.h>

#include "Win32Handle.h"

namespace vantrel {

namespace {

std::atomic<bool> interrupted{false};
// The console's output code page before the program set it; 0 when it did not.
std::atomic<UINT> savedCodePage{0};

HANDLE StandardHandle(Terminal::Stream stream)
{
    switch (stream) {
    case Terminal::Stream::Input: return ::GetStdHandle(STD_INPUT_HANDLE);
    case Terminal::Stream::Output: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case Terminal::Stream::Error: break;
    }
    return ::GetStdHandle(STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) != 0;
}

void RestoreCodePage()
{
    if (const UINT saved = savedCodePage.exchange(0); saved != 0)
        ::SetConsoleOutputCP(saved);
}

BOOL WINAPI OnControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // The second one ends the program at once, through the system's
        // default handler.
        if (interrupted.exchange(true)) {
            RestoreCodePage();
            return FALSE;
        }
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends the process as soon as this handler returns (or
        // after a few seconds): it waits instead, so that the build cancels
        // at its next file and the program ends on its own, which ends this
        // thread too.
        interrupted = true;
        ::Sleep(INFINITE);
        return TRUE;
    default: return FALSE;
    }
}

} // namespace

Win32Terminal::Win32Terminal()
{
    if (IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)) || IsConsole(::GetStdHandle(STD_ERROR_HANDLE))) {
        const UINT was = ::GetConsoleOutputCP();
        if (was != 0 && was != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
            savedCodePage = was;
    }
}

Win32Terminal::~Win32Terminal()
{
    RestoreCodePage();
}

bool Win32Terminal::IsTerminal(Stream stream) const
{
    return IsConsole(StandardHandle(stream));
}

void Win32Terminal::CatchInterrupts()
{
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Win32Terminal::InterruptRequested() const
{
    return interrupted;
}

bool Win32Terminal::IsStandardOutput(const std::string& path) const
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION info;
    if (out == INVALID_HANDLE_VALUE || out == nullptr || ::GetFileType(out) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(out, &info))
        return false;
    const FileIdentity standard{info.dwVolumeSerialNumber,
                                (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return Win32Identity(path) == std::optional<FileIdentity>(standard);
}

} // namespace vantrel
