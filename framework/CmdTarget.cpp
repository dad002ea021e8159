/*
 * Looks up a message's handler by walking the message maps from the most derived class down to the
 * empty root map.
 */
#include "CmdTarget.h"

const MessageMap* CCmdTarget::GetMessageMap() const
{
    static const MessageMap map{nullptr, {}};
    return &map;
}

const MessageMapEntry* CCmdTarget::FindMessageEntry(UINT message, WPARAM wParam) const
{
    const UINT code = HIWORD(wParam);
    const UINT id = LOWORD(wParam);
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const MessageMapEntry& entry : map->entries) {
            if (entry.message != message)
                continue;
            // Other messages match on the message alone; WM_COMMAND also needs the notification
            // code and id to match.
            if (message != WM_COMMAND || (entry.code == code && entry.id == id))
                return &entry;
        }
    }
    return nullptr;
}
