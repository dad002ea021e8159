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
//   hold PATH MS                opens the file PATH for reading and writing,
//                               sharing nothing, prints "held" and keeps it
//                               open for MS milliseconds (or until ended)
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

long Number(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 0);
}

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

void PostClick(HWND button)
{
    ::PostMessageA(button, BM_CLICK, 0, 0);
}

using Args = std::vector<std::string>;

int Wait(const Args& a, const Target&)
{
    return WaitForDialog(a[0], Timeout(a, 1)) ? 0 : Fail("no window \"" + a[0] + "\"");
}

int Gone(const Args& a, const Target&)
{
    return WaitUntilNone(a[0], Timeout(a, 1)) ? 0 : Fail("window \"" + a[0] + "\" still shown");
}

int Text(const Args& a, const Target& t)
{
    for (size_t i = 1; i < a.size(); ++i) {
        HWND control = FindControl(t.dialog, static_cast<int>(Number(a[i])));
        if (!control)
            return Fail("no control " + a[i] + " in \"" + a[0] + "\"");
        std::optional<std::string> text = ReadText(control);
        if (!text)
            return Fail("no answer to WM_GETTEXT");
        std::printf("%s\n", text->c_str());
    }
    return 0;
}

int SetText(const Args& a, const Target& t)
{
    for (size_t i = 1; i + 1 < a.size(); i += 2) {
        HWND control = FindControl(t.dialog, static_cast<int>(Number(a[i])));
        if (!control)
            return Fail("no control " + a[i] + " in \"" + a[0] + "\"");
        if (!WriteText(control, a[i + 1]))
            return Fail("WM_SETTEXT failed on " + a[i]);
    }
    return 0;
}

int Click(const Args& a, const Target&)
{
    // All buttons are found first, then clicked one right after the other.
    std::vector<HWND> buttons;
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
        Target button;
        std::string problem;
        if (!Resolve({a[i], a[i + 1]}, true, button, problem))
            return Fail(problem);
        buttons.push_back(button.control);
    }
    for (HWND button : buttons)
        PostClick(button);
    return 0;
}

int Answer(const Args& a, const Target& t)
{
    HWND text = FindControl(t.dialog, kStaticText);
    std::optional<std::string> message = text ? ReadText(text) : std::nullopt;
    if (!message)
        return Fail("no message text in \"" + a[0] + "\"");
    std::printf("%s\n", message->c_str());
    std::fflush(stdout);
    PostClick(t.control);
    return WaitUntilGone(t.dialog, kDefaultTimeoutMs) ? 0 : Fail("the box did not close");
}

int Enabled(const Args&, const Target& t)
{
    std::printf("%d\n", ::IsWindowEnabled(t.control) ? 1 : 0);
    return 0;
}

int Visible(const Args& a, const Target&)
{
    // Any top-level dialog of that name, shown or hidden.
    HWND found = FindDialog(a[0], false);
    std::printf("%d\n", found && ::IsWindowVisible(found) ? 1 : 0);
    return found ? 0 : Fail("no window \"" + a[0] + "\"");
}

int Focus(const Args& a, const Target& t)
{
    std::optional<int> id = FocusedControlId(t.dialog);
    if (!id)
        return Fail("no focus in the thread of \"" + a[0] + "\"");
    std::printf("%d\n", *id);
    return 0;
}

int Post(const Args& a, const Target& t)
{
    return ::PostMessageA(t.dialog, static_cast<UINT>(Number(a[1])), Number(a[2]), Number(a[3]))
               ? 0
               : Fail("PostMessage failed");
}

int Key(const Args& a, const Target& t)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(t.dialog, nullptr), &info) || !info.hwndFocus)
        return Fail("no focus in the thread of \"" + a[0] + "\"");
    const WPARAM key = Number(a[1]);
    ::PostMessageA(info.hwndFocus, WM_KEYDOWN, key, 1);
    ::PostMessageA(info.hwndFocus, WM_KEYUP, key, 0xC0000001);
    return 0;
}

int PickFile(const Args& a, const Target&)
{
    Target box;
    std::string problem;
    if (!Resolve({a[0], std::to_string(kFileNameBox)}, true, box, problem))
        return Fail(problem);
    if (!WriteText(box.control, a[1]))
        return Fail("cannot set the file name");
    PostClick(FindControl(box.dialog, IDOK));
    return WaitUntilGone(box.dialog, kDefaultTimeoutMs) ? 0 : Fail("the file dialog did not close");
}

int PickFolder(const Args& a, const Target&)
{
    Target tree;
    std::string problem;
    if (!Resolve({"Browse for Folder", std::to_string(kFolderTree)}, true, tree, problem))
        return Fail(problem);
    if (!SelectFolder(tree.control, a[0], problem))
        return Fail(problem);
    HWND ok = FindControl(tree.dialog, IDOK);
    if (!ok || !::IsWindowEnabled(ok))
        return Fail("OK is not enabled for " + a[0]);
    PostClick(ok);
    return WaitUntilGone(tree.dialog, kDefaultTimeoutMs) ? 0 : Fail("the folder browser did not close");
}

int TitlePoint(const Args&, const Target& t)
{
    // The middle of the title bar, which lies right above the client area.
    RECT r{};
    ::GetWindowRect(t.dialog, &r);
    POINT client{0, 0};
    ::ClientToScreen(t.dialog, &client);
    std::printf("%ld %ld\n", (r.left + r.right) / 2, client.y - ::GetSystemMetrics(SM_CYCAPTION) / 2);
    return 0;
}

int Rect(const Args&, const Target& t)
{
    RECT r{};
    ::GetWindowRect(t.dialog, &r);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
}

int Hold(const Args& a, const Target&)
{
    const HANDLE file = ::CreateFileA(a[0].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail("cannot open " + a[0] + " (error " + std::to_string(::GetLastError()) + ")");
    std::printf("held\n");
    std::fflush(stdout);
    ::Sleep(static_cast<DWORD>(Number(a[1])));
    ::CloseHandle(file);
    return 0;
}

// What a command finds before it runs: nothing, the dialog args[0], or its
// control args[1] as well.
enum class Finds { Nothing, Dialog, Control };
// How many arguments it takes beyond the least: any number, or pairs.
enum class Rest { Any, Pairs };

struct Command {
    const char* name;
    size_t least;
    Rest rest;
    Finds finds;
    int (*run)(const Args&, const Target&);
};

constexpr Command kCommands[] = {
    {"wait", 1, Rest::Any, Finds::Nothing, Wait},
    {"gone", 1, Rest::Any, Finds::Nothing, Gone},
    {"text", 2, Rest::Any, Finds::Dialog, Text},
    {"settext", 3, Rest::Pairs, Finds::Dialog, SetText},
    {"click", 2, Rest::Pairs, Finds::Nothing, Click},
    {"answer", 2, Rest::Any, Finds::Control, Answer},
    {"enabled", 2, Rest::Any, Finds::Control, Enabled},
    {"visible", 1, Rest::Any, Finds::Nothing, Visible},
    {"focus", 1, Rest::Any, Finds::Dialog, Focus},
    {"post", 4, Rest::Any, Finds::Dialog, Post},
    {"key", 2, Rest::Any, Finds::Dialog, Key},
    {"pick-file", 2, Rest::Any, Finds::Nothing, PickFile},
    {"pick-folder", 1, Rest::Any, Finds::Nothing, PickFolder},
    {"title-point", 1, Rest::Any, Finds::Dialog, TitlePoint},
    {"rect", 1, Rest::Any, Finds::Dialog, Rect},
    {"hold", 2, Rest::Any, Finds::Nothing, Hold},
};

int Run(const std::string& name, const Args& args)
{
    for (const Command& command : kCommands) {
        if (name != command.name)
            continue;
        const bool shaped =
            args.size() >= command.least && (command.rest == Rest::Any || (args.size() - command.least) % 2 == 0);
        if (!shaped)
            break;
        Target target;
        std::string problem;
        if (command.finds != Finds::Nothing && !Resolve(args, command.finds == Finds::Control, target, problem))
            return Fail(problem);
        return command.run(args, target);
    }
    std::fprintf(stderr, "vantrel_driver: unknown command or missing arguments: %s\n", name.c_str());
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
