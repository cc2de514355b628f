#include "HeldKeys.h"

#include "includes.h"

#include <vector>

#include <X11/keysym.h>

namespace
{
// The keys behind each code: the toolkit takes the keypad's Enter for Return.
std::vector<unsigned long> symbolsOf(int keyCode)
{
    if (keyCode == juce::KeyPress::returnKey)
        return { XK_Return, XK_KP_Enter };
    if (keyCode == juce::KeyPress::escapeKey)
        return { XK_Escape };
    if (keyCode == juce::KeyPress::spaceKey)
        return { XK_space };
    return {};
}
}

// Below the toolkit's names: Xlib's macros (KeyPress among them) would
// replace them.
#include <X11/Xlib.h>

struct HeldKeys::Connection
{
    Display* display = XOpenDisplay(nullptr);
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
};

HeldKeys::HeldKeys()
    : m_connection(std::make_unique<Connection>())
{
}

HeldKeys::~HeldKeys() = default;

bool HeldKeys::isHeld(int keyCode)
{
    Display* const display = m_connection->display;
    if (display == nullptr)
        return false;

    // Nothing is asked for on this connection but the server still sends
    // keyboard mapping changes: taken here, so that the key codes below
    // follow the layout in use.
    while (XPending(display) > 0)
    {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }

    const std::vector<unsigned long> symbols = symbolsOf(keyCode);
    if (symbols.empty())
        return false;

    char keys[32] {};
    XQueryKeymap(display, keys);
    for (const KeySym symbol : symbols)
    {
        const KeyCode code = XKeysymToKeycode(display, symbol);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0)
            return true;
    }
    return false;
}
