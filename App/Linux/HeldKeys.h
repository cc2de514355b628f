#pragma once

#include <memory>
#include <vector>

// Whether a key that presses buttons is down on the keyboard, as the X
// server knows it. The window's own key events cannot say: the server
// repeats a held key as a release and a press each time. Keeps a connection
// to the display for its life; without a display no key is down.
//
// It also follows the window's keyboard focus as the server reports it, in
// order with the keys: each focus-in comes with the keys that were down the
// moment it came. The toolkit tells of the focus only a while later, after
// keys pressed meanwhile may already have arrived.
class HeldKeys
{
public:
    HeldKeys();
    ~HeldKeys();
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    // keyCode: the toolkit's code of Return (the keypad's Enter too),
    // Escape or Space; any other key is never down.
    bool isHeld(int keyCode);

    // From now on the focus of this window (the toolkit's native handle) is
    // followed. False without a display.
    bool watchFocus(void* nativeWindow);

    struct FocusChange
    {
        bool focused = false;
        // Of Return, Escape and Space (the toolkit's codes), those down when
        // the focus came.
        std::vector<int> keysDown;
    };
    // The changes of the window's focus the server has reported since the
    // last call, oldest first.
    std::vector<FocusChange> takeFocusChanges();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};
