/*
 * Sets a progress bar's range and position by sending its messages; SetPos returns the previous
 * position.
 */
#include "ProgressCtrl.h"

#include <commctrl.h>

void CProgressCtrl::SetRange32(int lower, int upper) const
{
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

int CProgressCtrl::SetPos(int position) const
{
    return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position), 0));
}
