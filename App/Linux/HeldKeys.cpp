#include "HeldKeys.h"

#include "includes.h"

#include <utility>
#include <vector>

#include <X11/keysym.h>

namespace
{
std::vector<int> watchedKeys()
{
    return { juce::KeyPress::returnKey, juce::KeyPress::escapeKey, juce::KeyPress::spaceKey };
}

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
    Window watched = None;
    // A focus-in has been read; the keys down with it come next.
    bool focusCame = false;
    std::vector<FocusChange> changes;

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    bool isDown(const char keys[32], int keyCode) const
    {
        for (const KeySym symbol : symbolsOf(keyCode))
        {
            const KeyCode code = XKeysymToKeycode(display, symbol);
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0)
                return true;
        }
        return false;
    }

    // Everything the server has sent so far.
    void readEvents()
    {
        while (XPending(display) > 0)
        {
            XEvent event;
            XNextEvent(display, &event);
            // The focus moving between the window's own parts is no change.
            const bool within = (event.type == FocusIn || event.type == FocusOut)
                             && (event.xfocus.detail == NotifyInferior || event.xfocus.detail == NotifyPointer);
            if (event.type == MappingNotify)
                XRefreshKeyboardMapping(&event.xmapping);
            else if (event.type == FocusIn && ! within)
                focusCame = true;
            else if (event.type == FocusOut && ! within)
            {
                focusCame = false;
                changes.push_back({ false, {} });
            }
            // The server sends it right after each focus-in: the keyboard as
            // it was then.
            else if (event.type == KeymapNotify && focusCame)
            {
                focusCame = false;
                FocusChange change { true, {} };
                for (const int key : watchedKeys())
                    if (isDown(event.xkeymap.key_vector, key))
                        change.keysDown.push_back(key);
                changes.push_back(change);
            }
        }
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

    // Keyboard mapping changes come unasked: taken first, so that the key
    // codes follow the layout in use.
    m_connection->readEvents();
    if (symbolsOf(keyCode).empty())
        return false;

    char keys[32] {};
    XQueryKeymap(display, keys);
    return m_connection->isDown(keys, keyCode);
}

bool HeldKeys::watchFocus(void* nativeWindow)
{
    Display* const display = m_connection->display;
    const auto window = static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeWindow));
    if (display == nullptr || window == None)
        return false;
    if (window != m_connection->watched)
    {
        m_connection->watched = window;
        m_connection->focusCame = false;
        // Events of the window's own, to this connection alone: the
        // toolkit's own selection on it stays as it is.
        XSelectInput(display, window, FocusChangeMask | KeymapStateMask);
        XFlush(display);
    }
    return true;
}

std::vector<HeldKeys::FocusChange> HeldKeys::takeFocusChanges()
{
    if (m_connection->display == nullptr || m_connection->watched == None)
        return {};
    m_connection->readEvents();
    return std::exchange(m_connection->changes, {});
}
