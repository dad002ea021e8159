#pragma once
#include <span>
#include <type_traits>

#include <windows.h>

// Message maps: each class that handles window messages or commands keeps a
// table of entries, message (and for WM_COMMAND notification code and id) ->
// member handler, and points to its base class's table. Lookup walks from the
// most derived table to the base ones.

class CCmdTarget;

using MessageThunk = LRESULT (*)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;
    UINT code; // WM_COMMAND only: the notification code (BN_CLICKED, 0 for a plain command)
    UINT id;   // WM_COMMAND only: the control or command id
    MessageThunk thunk;
};

struct MessageMap {
    const MessageMap* base;
    std::span<const MessageMapEntry> entries;
};

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;

    virtual const MessageMap* GetMessageMap() const;

    // The entry that handles `message` (for WM_COMMAND: the code and id packed
    // in `wParam`), searched from this class's map down to the base maps.
    const MessageMapEntry* FindMessageEntry(UINT message, WPARAM wParam) const;
};

namespace framework_detail {

template <class Member> struct MemberOf;
template <class C, class R, class... A> struct MemberOf<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
};

// Calls a handler of one of three shapes: void(), a value returned as the
// message result (HCURSOR, BOOL...), or void(UINT, LPARAM) for WM_SYSCOMMAND.
template <auto Handler> LRESULT Invoke(CCmdTarget& target, WPARAM wParam, LPARAM lParam)
{
    using Traits = MemberOf<decltype(Handler)>;
    auto& self = static_cast<typename Traits::Class&>(target);
    if constexpr (std::is_invocable_v<decltype(Handler), decltype(self)>) {
        (void)wParam;
        (void)lParam;
        if constexpr (std::is_void_v<typename Traits::Result>) {
            (self.*Handler)();
            return 0;
        } else if constexpr (std::is_pointer_v<typename Traits::Result>) {
            return reinterpret_cast<LRESULT>((self.*Handler)());
        } else {
            return static_cast<LRESULT>((self.*Handler)());
        }
    } else {
        (self.*Handler)(static_cast<UINT>(wParam), lParam);
        return 0;
    }
}

} // namespace framework_detail

// An entry for a window message.
template <auto Handler> constexpr MessageMapEntry OnMessage(UINT message)
{
    return MessageMapEntry{message, 0, 0, &framework_detail::Invoke<Handler>};
}

// An entry for a command or a control notification, by default a button click.
template <auto Handler> constexpr MessageMapEntry OnCommand(UINT id, UINT code = BN_CLICKED)
{
    return MessageMapEntry{WM_COMMAND, code, id, &framework_detail::Invoke<Handler>};
}
