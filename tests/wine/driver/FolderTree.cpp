/*
 * Selects a folder in a tree view owned by another process by walking item texts with TVM_
 * messages, each sent with a timeout. RemoteItem holds a handle to the tree's process and one
 * block allocated there: a TVITEMA followed by room for its text. Every text read of one selection
 * reuses that block. SelectFolder splits the path and finds the drive item with a depth-limited
 * FindByTail from the root. It then descends with FindChild one part at a time, expanding each
 * parent before listing its children, and finally sends TVM_SELECTITEM.
 */
#include "FolderTree.h"

#include <commctrl.h>

#include <cctype>
#include <vector>

namespace driver {

namespace {

// Upper bound for every message sent to the tree; a browser that does not answer makes the call
// fail instead of blocking the driver.
constexpr UINT kTimeoutMs = 5000;
// Characters reserved for an item's text right after the TVITEMA in the remote block, terminator
// included, as announced in cchTextMax.
constexpr int kTextCapacity = 520;

// A block of memory in the tree's process for one TVITEMA and its text.
class RemoteItem {
public:
    // Opens the process that owns `tree` and commits one read-write block in it; if either step
    // fails memory_ stays null and Valid reports false, so callers check Valid before Text.
    explicit RemoteItem(HWND tree)
    {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(tree, &pid);
        process_ = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_)
            memory_ = static_cast<char*>(::VirtualAllocEx(process_, nullptr, sizeof(TVITEMA) + kTextCapacity,
                                                          MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    // Frees the remote block through the process handle before closing that handle.
    ~RemoteItem()
    {
        if (memory_)
            ::VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
        if (process_)
            ::CloseHandle(process_);
    }
    RemoteItem(const RemoteItem&) = delete;
    RemoteItem& operator=(const RemoteItem&) = delete;

    bool Valid() const { return memory_ != nullptr; }

    // Writes the request and an empty string into the remote block, has the tree fill it with
    // TVM_GETITEMA, then reads the answered TVITEMA back and follows its pszText. Any failed write
    // or read, a timeout or a zero result gives false.
    bool Text(HWND tree, HTREEITEM item, std::string& text)
    {
        TVITEMA request{};
        request.mask = TVIF_TEXT | TVIF_HANDLE;
        request.hItem = item;
        request.pszText = memory_ + sizeof(TVITEMA);
        request.cchTextMax = kTextCapacity;
        const char empty = '\0';
        DWORD_PTR result = 0;
        // The first text byte is cleared so an item whose text the tree leaves unwritten reads as
        // empty rather than as the previous item's text in the reused block.
        if (!::WriteProcessMemory(process_, memory_, &request, sizeof request, nullptr) ||
            !::WriteProcessMemory(process_, request.pszText, &empty, 1, nullptr) ||
            !::SendMessageTimeoutA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(memory_), SMTO_NORMAL, kTimeoutMs,
                                   &result) ||
            !result)
            return false;
        // The tree view may point pszText at its own copy instead of filling ours.
        TVITEMA answered{};
        if (!::ReadProcessMemory(process_, memory_, &answered, sizeof answered, nullptr))
            return false;
        // One byte more than is read, so the string built below always finds a terminator even
        // when the remote text fills the whole capacity.
        std::vector<char> buffer(kTextCapacity + 1, '\0');
        if (!::ReadProcessMemory(process_, answered.pszText, buffer.data(), kTextCapacity, nullptr))
            return false;
        // Stops at the first NUL; e.g. a 7-byte name within the 520 bytes read gives a 7-character
        // string.
        text = buffer.data();
        return true;
    }

private:
    HANDLE process_ = nullptr;
    char* memory_ = nullptr;
};

// The item related to `item` by `relation`, or null when there is none or the message fails or
// times out; either way the callers' loops end there.
HTREEITEM Next(HWND tree, HTREEITEM item, WPARAM relation)
{
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutA(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item), SMTO_NORMAL, kTimeoutMs,
                               &result))
        return nullptr;
    return reinterpret_cast<HTREEITEM>(result);
}

// Asks the tree to expand `item` before its children are listed; the result is ignored, and an
// item that does not expand just yields no first child.
void Expand(HWND tree, HTREEITEM item)
{
    DWORD_PTR result = 0;
    ::SendMessageTimeoutA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item), SMTO_NORMAL, kTimeoutMs,
                          &result);
}

// Compares byte by byte after toupper, each byte cast to unsigned char first so values above 127
// are never passed as negative; different lengths never match.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Case-insensitive suffix test; e.g. text "Local Disk (Z:)" and tail "(z:)" compare the last four
// characters and match.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && SameName(text.substr(text.size() - tail.size()), tail);
}

// Depth-first over the first `depth` levels below `item`, expanding as it
// goes, for the item whose text ends in `tail`.
HTREEITEM FindByTail(HWND tree, RemoteItem& remote, HTREEITEM item, const std::string& tail, int depth)
{
    for (HTREEITEM child = item; child; child = Next(tree, child, TVGN_NEXT)) {
        std::string text;
        if (remote.Text(tree, child, text) && EndsWith(text, tail))
            return child;
        // With depth 3 from the root, the root's siblings, their children and their grandchildren
        // are checked; every item above the last level is expanded, not only those on the way to
        // the match.
        if (depth > 1) {
            Expand(tree, child);
            if (HTREEITEM first = Next(tree, child, TVGN_CHILD))
                if (HTREEITEM found = FindByTail(tree, remote, first, tail, depth - 1))
                    return found;
        }
    }
    return nullptr;
}

// Only the direct children of `parent` are scanned, for a whole, case-insensitive name; an item
// whose text cannot be read is skipped rather than ending the scan.
HTREEITEM FindChild(HWND tree, RemoteItem& remote, HTREEITEM parent, const std::string& name)
{
    Expand(tree, parent);
    for (HTREEITEM child = Next(tree, parent, TVGN_CHILD); child; child = Next(tree, child, TVGN_NEXT)) {
        std::string text;
        if (remote.Text(tree, child, text) && SameName(text, name))
            return child;
    }
    return nullptr;
}

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

} // namespace

bool SelectFolder(HWND tree, const std::string& path, std::string& problem)
{
    std::vector<std::string> parts = SplitPath(path);
    // The first part must be a drive such as "Z:", two characters with the colon second, before
    // the other process is touched.
    if (parts.empty() || parts[0].size() != 2 || parts[0][1] != ':') {
        problem = "not a path with a drive: " + path;
        return false;
    }
    // One remote block serves every text read of this call and is released when the call returns.
    RemoteItem remote(tree);
    if (!remote.Valid()) {
        problem = "cannot reach the memory of the folder browser's process";
        return false;
    }
    // Desktop > My Computer > the drive.
    HTREEITEM item = FindByTail(tree, remote, Next(tree, nullptr, TVGN_ROOT), "(" + parts[0] + ")", 3);
    if (!item) {
        problem = "no drive " + parts[0] + " in the tree";
        return false;
    }
    // Each remaining part must be a direct child of the item found for the part before; e.g.
    // Z:\a\b looks for "a" under the drive item, then for "b" under "a".
    for (size_t i = 1; i < parts.size(); ++i) {
        item = FindChild(tree, remote, item, parts[i]);
        if (!item) {
            problem = "no folder " + parts[i] + " in the tree";
            return false;
        }
    }
    DWORD_PTR result = 0;
    // TVGN_CARET makes the item the selection; a zero result counts as a refusal.
    if (!::SendMessageTimeoutA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item), SMTO_NORMAL,
                               kTimeoutMs, &result) ||
        !result) {
        problem = "the tree did not select " + path;
        return false;
    }
    return true;
}

} // namespace driver
