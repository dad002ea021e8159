/*
 * Checks lookup in a dialog's message map. FindMessageEntry matches the message and, for
 * WM_COMMAND, both the control id and the notification code. It searches the derived map's
 * entries, then the base map that the derived map names. The entry it finds has a thunk that
 * unpacks wParam and lParam and calls the member.
 */
#include <gtest/gtest.h>

#include "framework/Dialog.h"

namespace {

// A dialog with one entry of each shape; its window is never created, since
// the lookup and the calls need none.
class ProbeDialog : public CDialog {
public:
    ProbeDialog() : CDialog(100) {}

    const MessageMap* GetMessageMap() const override
    {
        // The static tables are built once, on the first call. The map names the base dialog's
        // map, so a lookup that matches nothing here goes on into the base map.
        static const MessageMapEntry entries[] = {
            OnCommand<&ProbeDialog::OnBuild>(1008),
            OnCommand<&ProbeDialog::OnPathChanged>(1004, EN_CHANGE),
            OnMessage<&ProbeDialog::OnQueryDragIcon>(WM_QUERYDRAGICON),
            OnMessage<&ProbeDialog::OnSysCommand>(WM_SYSCOMMAND),
        };
        static const MessageMap map{CDialog::GetMessageMap(), entries};
        return &map;
    }

    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam = 0)
    {
        // A missing entry fails the test through EXPECT_NE, yet Send still returns 0, so a null
        // entry's thunk is never called.
        const MessageMapEntry* entry = FindMessageEntry(message, wParam);
        EXPECT_NE(nullptr, entry);
        return entry ? entry->thunk(*this, wParam, lParam) : 0;
    }

    int builds = 0, pathChanges = 0, oks = 0, cancels = 0;
    UINT sysCommand = 0;
    LPARAM sysParam = 0;

protected:
    void OnOK() override { ++oks; }
    void OnCancel() override { ++cancels; }

private:
    void OnBuild() { ++builds; }
    void OnPathChanged() { ++pathChanges; }
    // The handle goes back through the thunk as the LRESULT that Send returns.
    HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(0x1234); }
    void OnSysCommand(UINT id, LPARAM param)
    {
        sysCommand = id;
        sysParam = param;
    }
};

TEST(MessageMap, FindsEachHandlerByMessageCodeAndId)
{
    ProbeDialog dialog;
    dialog.Send(WM_COMMAND, MAKEWPARAM(1008, BN_CLICKED));
    dialog.Send(WM_COMMAND, MAKEWPARAM(1004, EN_CHANGE));
    EXPECT_EQ(1, dialog.builds);
    EXPECT_EQ(1, dialog.pathChanges);

    EXPECT_EQ(0x1234, dialog.Send(WM_QUERYDRAGICON, 0)) << "a returned handle is the message's result";
    dialog.Send(WM_SYSCOMMAND, 16, 77);
    EXPECT_EQ(16u, dialog.sysCommand);
    EXPECT_EQ(77, dialog.sysParam);
}

TEST(MessageMap, BaseEntriesReachTheDerivedOverrides)
{
    // IDOK and IDCANCEL are in the dialog base's map; the calls are virtual.
    ProbeDialog dialog;
    dialog.Send(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
    dialog.Send(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(1, dialog.oks);
    EXPECT_EQ(1, dialog.cancels);
}

TEST(MessageMap, OtherCodesIdsAndMessagesFindNothing)
{
    ProbeDialog dialog;
    EXPECT_EQ(nullptr, dialog.FindMessageEntry(WM_COMMAND, MAKEWPARAM(1008, BN_SETFOCUS)));
    // Id 1004 is mapped for EN_CHANGE, so a click on it finds nothing: the code must match as well
    // as the id.
    EXPECT_EQ(nullptr, dialog.FindMessageEntry(WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED)));
    EXPECT_EQ(nullptr, dialog.FindMessageEntry(WM_COMMAND, MAKEWPARAM(1009, BN_CLICKED)));
    EXPECT_EQ(nullptr, dialog.FindMessageEntry(WM_PAINT, 0));
    // Lookups alone run no handler, so every counter stays at zero.
    EXPECT_EQ(0, dialog.builds + dialog.pathChanges + dialog.oks + dialog.cancels);
}

} // namespace
