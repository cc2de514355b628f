// The window's focus as the display reports it to HeldKeys, on a real X
// server with a window manager: each focus-in comes with the keys that were
// down the moment it came, whatever the keyboard holds by the time it is
// read, and each focus-out is told. The keyboard is the server's own (XTest),
// the focus moved by another client. Prints "ok:" per case, exits 1 on the
// first that fails.
//   qmx_held_keys_run      (on DISPLAY, a desktop of the run's own)
#include "HeldKeys.h"
#include "OnDisplay.h"
#include "includes.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Read before Xlib's macros (KeyPress among them) take the toolkit's names.
const int kReturnCode = juce::KeyPress::returnKey;
const int kEscapeCode = juce::KeyPress::escapeKey;
const int kSpaceCode = juce::KeyPress::spaceKey;
}

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{

class PlainWindow : public juce::TopLevelWindow
{
public:
    PlainWindow()
        : juce::TopLevelWindow("held-keys", true)
    {
        setSize(200, 100);
        setVisible(true);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::white); }
};

// The keyboard and the window manager's part: another client, with a window
// of its own to take the focus away to.
struct Desk
{
    Desk()
        : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr)
            return;
        elsewhere = XCreateSimpleWindow(display, DefaultRootWindow(display), 300, 300, 100, 100, 0, 0, 0);
        XMapWindow(display, elsewhere);
        XSync(display, False);
    }
    ~Desk()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    bool viewable(Window window) const
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }
    void focus(Window window)
    {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    void key(KeySym symbol, bool down)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down ? True : False, CurrentTime);
        XSync(display, False);
    }

    Display* display;
    Window elsewhere = None;
};

std::string describe(const HeldKeys::FocusChange& change)
{
    std::string text = change.focused ? "in" : "out";
    for (const int key : change.keysDown)
        text += key == kReturnCode ? " Return" : key == kEscapeCode ? " Escape" : key == kSpaceCode ? " Space" : " ?";
    return text;
}

int run()
{
    Desk desk;
    if (desk.display == nullptr)
    {
        std::fprintf(stderr, "FAIL: cannot open the display\n");
        return 1;
    }
    PlainWindow window;
    HeldKeys keys;
    const auto ours = static_cast<Window>(reinterpret_cast<juce::pointer_sized_uint>(window.getPeer()->getNativeHandle()));
    if (! keys.watchFocus(window.getPeer()->getNativeHandle())
        || ! onDisplay::runUntil([&] { return desk.viewable(ours) && desk.viewable(desk.elsewhere); }))
    {
        std::fprintf(stderr, "FAIL: the windows never showed\n");
        return 1;
    }

    // Each case starts with the focus elsewhere and nothing held.
    struct Case
    {
        const char* name;
        std::function<void()> act;
        std::string told; // the last change, as describe() puts it
    };
    const Case cases[] = {
        { "focus comes, nothing held", [&] { desk.focus(ours); }, "in" },
        { "focus comes with Return held, let go before it is read",
          [&] {
              desk.key(XK_Return, true);
              desk.focus(ours);
              desk.key(XK_Return, false);
          },
          "in Return" },
        // The toolkit takes it for Return: held on from the chooser, it must
        // press nothing either.
        { "focus comes with the keypad's Enter held, let go before it is read",
          [&] {
              desk.key(XK_KP_Enter, true);
              desk.focus(ours);
              desk.key(XK_KP_Enter, false);
          },
          "in Return" },
        { "focus comes with Escape held, still held when read",
          [&] {
              desk.key(XK_Escape, true);
              desk.focus(ours);
          },
          "in Escape" },
        { "focus goes", [&] {
              desk.focus(ours);
              desk.focus(desk.elsewhere);
          },
          "out" },
    };

    for (const Case& each : cases)
    {
        // The server has sent what came of it by the time it answers the
        // desk: passed over, as everything before the case's own.
        desk.focus(desk.elsewhere);
        keys.takeFocusChanges();
        std::vector<HeldKeys::FocusChange> told;

        each.act();
        const bool came = onDisplay::runUntil([&] {
            for (auto& change : keys.takeFocusChanges())
                told.push_back(change);
            return ! told.empty() && describe(told.back()) == each.told;
        });
        desk.key(XK_Escape, false);
        std::string seen;
        for (const auto& change : told)
            seen += "[" + describe(change) + "]";
        if (! came)
        {
            std::fprintf(stderr, "FAIL: [%s] told %s, not ending with [%s]\n", each.name, seen.c_str(),
                         each.told.c_str());
            return 1;
        }
        std::printf("ok: [%s] told %s\n", each.name, seen.c_str());
    }
    return 0;
}
}

int main()
{
    const juce::ScopedJuceInitialiser_GUI gui;
    return run();
}
