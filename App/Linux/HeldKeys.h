#pragma once

#include <memory>

// Whether a key that presses buttons is down on the keyboard right now, as
// the X server knows it. The window's own key events cannot say: the
// server repeats a held key as a release and a press each time. Keeps a
// connection to the display for its life; without a display no key is down.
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

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};
