// vantrel_driver: drives the windows of another process for the end-to-end
// tests. One command per call; prints what it reads on stdout; exit status 0
// on success, 1 when the command failed (message on stderr), 2 on bad usage.
//
//   wait WINDOW [MS]            a visible dialog named WINDOW exists
//   gone WINDOW [MS]            no visible dialog named WINDOW
//   text WINDOW ID...           prints the text of each control ID, one a line
//                               (ID 0: the caption)
//   settext WINDOW ID TEXT [ID TEXT...]
//   click WINDOW ID [WINDOW ID...]  posts BM_CLICK to each, in order
//   answer WINDOW ID            prints the text of Static 65535, posts BM_CLICK
//                               on ID and waits until that dialog has gone
//   enabled WINDOW ID           prints 1 or 0 (ID 0: the dialog itself)
//   visible WINDOW              prints 1 or 0 for a dialog shown or hidden
//   focus WINDOW                prints the id of the focused control
//   post WINDOW MSG WPARAM LPARAM
//   key WINDOW VK               posts key down and up to the focused control
//   pick-file CAPTION PATH      fills an open/save dialog and confirms it
//   pick-folder PATH            selects PATH in "Browse for Folder" and confirms
//   rect WINDOW                 prints left top width height
//   title-point WINDOW          prints x y of the middle of the title bar
//
// WINDOW is a caption, or "@ID" for the visible dialog holding control ID.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FolderTree.h"
#include "Windows.h"

namespace {

using namespace driver;

constexpr int kFileNameBox = 1148;
constexpr int kStaticText = 65535;
constexpr int kFolderTree = 14145;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "vantrel_driver: %s\n", message.c_str());
    return 1;
}

long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }

DWORD Timeout(const std::vector<std::string>& args, size_t index)
{
    return args.size() > index ? static_cast<DWORD>(Number(args[index])) : kDefaultTimeoutMs;
}

// The dialog named by args[0] and, when asked for, its control args[1].
struct Target {
    HWND dialog = nullptr;
    HWND control = nullptr;
};

bool Resolve(const std::vector<std::string>& args, bool withControl, Target& target, std::string& problem)
{
    target.dialog = WaitForDialog(args[0], kDefaultTimeoutMs);
    if (!target.dialog) {
        problem = "no window \"" + args[0] + "\"";
        return false;
    }
    if (!withControl)
        return true;
    target.control = FindControl(target.dialog, static_cast<int>(Number(args[1])));
    if (!target.control) {
        problem = "no control " + args[1] + " in \"" + args[0] + "\"";
        return false;
    }
    return true;
}

void PostClick(HWND button) { ::PostMessageA(button, BM_CLICK, 0, 0); }

int Run(const std::string& command, const std::vector<std::string>& args)
{
    auto need = [&](size_t count) { return args.size() >= count; };
    Target target;
    std::string problem;

    if (command == "wait" && need(1))
        return WaitForDialog(args[0], Timeout(args, 1)) ? 0 : Fail("no window \"" + args[0] + "\"");
    if (command == "gone" && need(1))
        return WaitUntilNone(args[0], Timeout(args, 1)) ? 0 : Fail("window \"" + args[0] + "\" still shown");

    if (command == "text" && need(2)) {
        if (!Resolve(args, false, target, problem))
            return Fail(problem);
        for (size_t i = 1; i < args.size(); ++i) {
            HWND control = FindControl(target.dialog, static_cast<int>(Number(args[i])));
            if (!control)
                return Fail("no control " + args[i] + " in \"" + args[0] + "\"");
            std::optional<std::string> text = ReadText(control);
            if (!text)
                return Fail("no answer to WM_GETTEXT");
            std::printf("%s\n", text->c_str());
        }
        return 0;
    }
    if (command == "settext" && need(3) && args.size() % 2 == 1) {
        if (!Resolve(args, false, target, problem))
            return Fail(problem);
        for (size_t i = 1; i + 1 < args.size(); i += 2) {
            HWND control = FindControl(target.dialog, static_cast<int>(Number(args[i])));
            if (!control)
                return Fail("no control " + args[i] + " in \"" + args[0] + "\"");
            if (!WriteText(control, args[i + 1]))
                return Fail("WM_SETTEXT failed on " + args[i]);
        }
        return 0;
    }
    if (command == "click" && need(2) && args.size() % 2 == 0) {
        // All buttons are found first, then clicked one right after the other.
        std::vector<HWND> buttons;
        for (size_t i = 0; i + 1 < args.size(); i += 2) {
            if (!Resolve({args[i], args[i + 1]}, true, target, problem))
                return Fail(problem);
            buttons.push_back(target.control);
        }
        for (HWND button : buttons)
            PostClick(button);
        return 0;
    }
    if (command == "answer" && need(2)) {
        if (!Resolve(args, true, target, problem))
            return Fail(problem);
        HWND text = FindControl(target.dialog, kStaticText);
        std::optional<std::string> message = text ? ReadText(text) : std::nullopt;
        if (!message)
            return Fail("no message text in \"" + args[0] + "\"");
        std::printf("%s\n", message->c_str());
        std::fflush(stdout);
        PostClick(target.control);
        return WaitUntilGone(target.dialog, kDefaultTimeoutMs) ? 0 : Fail("the box did not close");
    }
    if (command == "enabled" && need(2)) {
        if (!Resolve(args, true, target, problem))
            return Fail(problem);
        std::printf("%d\n", ::IsWindowEnabled(target.control) ? 1 : 0);
        return 0;
    }
    if (command == "visible" && need(1)) {
        // Any top-level dialog of that name, shown or hidden.
        HWND found = FindDialog(args[0], false);
        std::printf("%d\n", found && ::IsWindowVisible(found) ? 1 : 0);
        return found ? 0 : Fail("no window \"" + args[0] + "\"");
    }
    if (command == "focus" && need(1)) {
        if (!Resolve(args, false, target, problem))
            return Fail(problem);
        std::optional<int> id = FocusedControlId(target.dialog);
        if (!id)
            return Fail("no focus in the thread of \"" + args[0] + "\"");
        std::printf("%d\n", *id);
        return 0;
    }
    if (command == "post" && need(4)) {
        if (!Resolve(args, false, target, problem))
            return Fail(problem);
        return ::PostMessageA(target.dialog, static_cast<UINT>(Number(args[1])), Number(args[2]), Number(args[3]))
                   ? 0
                   : Fail("PostMessage failed");
    }
    if (command == "key" && need(2)) {
        if (!Resolve(args, false, target, problem))
            return Fail(problem);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(target.dialog, nullptr), &info) || !info.hwndFocus)
            return Fail("no focus in the thread of \"" + args[0] + "\"");
        const WPARAM key = Number(args[1]);
        ::PostMessageA(info.hwndFocus, WM_KEYDOWN, key, 1);
        ::PostMessageA(info.hwndFocus, WM_KEYUP, key, 0xC0000001);
        return 0;
    }
    if (command == "pick-file" && need(2)) {
        if (!Resolve({args[0], std::to_string(kFileNameBox)}, true, target, problem))
            return Fail(problem);
        if (!WriteText(target.control, args[1]))
            return Fail("cannot set the file name");
        PostClick(FindControl(target.dialog, IDOK));
        return WaitUntilGone(target.dialog, kDefaultTimeoutMs) ? 0 : Fail("the file dialog did not close");
    }
    if (command == "pick-folder" && need(1)) {
        if (!Resolve({"Browse for Folder", std::to_string(kFolderTree)}, true, target, problem))
            return Fail(problem);
        if (!SelectFolder(target.control, args[0], problem))
            return Fail(problem);
        HWND ok = FindControl(target.dialog, IDOK);
        if (!ok || !::IsWindowEnabled(ok))
            return Fail("OK is not enabled for " + args[0]);
        PostClick(ok);
        return WaitUntilGone(target.dialog, kDefaultTimeoutMs) ? 0 : Fail("the folder browser did not close");
    }
    if (command == "title-point" && need(1)) {
        // The middle of the title bar, which lies right above the client area.
        if (!Resolve(args, false, target, problem))
            return Fail(problem);
        RECT r{};
        ::GetWindowRect(target.dialog, &r);
        POINT client{0, 0};
        ::ClientToScreen(target.dialog, &client);
        std::printf("%ld %ld\n", (r.left + r.right) / 2, client.y - ::GetSystemMetrics(SM_CYCAPTION) / 2);
        return 0;
    }
    if (command == "rect" && need(1)) {
        if (!Resolve(args, false, target, problem))
            return Fail(problem);
        RECT r{};
        ::GetWindowRect(target.dialog, &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    std::fprintf(stderr, "vantrel_driver: unknown command or missing arguments: %s\n", command.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Plain "\n" on stdout, for the shell scripts that read it.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantrel_driver COMMAND [ARGS...]\n");
        return 2;
    }
    return Run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
}
