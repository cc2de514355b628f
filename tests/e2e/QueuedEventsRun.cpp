// Events that reach the window while a request outside the toolkit's event
// callback waits for its reply, on a real X server: Xlib reads them into its
// queue, the connection has nothing more to read, and nothing else arrives.
// Each must still reach the window: a close request and a key press. Prints "ok:" per case, exits 1 on the first one
// that never arrives.
//   qmx_queued_events_run      (on DISPLAY, a desktop of the run's own)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "OnDisplay.h"
#include "QueuedEventsWake.h"

#include <X11/keysym.h>

#include <cstdio>
#include <functional>
#include <string>

namespace
{
// Xlib's KeyPress, a name the toolkit takes for its own class.
constexpr int kKeyPressEvent = 2;

// The events the window sees, counted.
class CountingWindow : public juce::TopLevelWindow
{
public:
    CountingWindow()
        : juce::TopLevelWindow("queued-events", true)
    {
        setSize(200, 100);
        setVisible(true);
    }

    void userTriedToCloseWindow() override { ++closeRequests; }
    bool keyPressed(const juce::KeyPress&) override
    {
        ++keyPresses;
        return true;
    }
    void broughtToFront() override { ++broughtToFronts; }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::white); }

    int closeRequests = 0;
    int keyPresses = 0;
    int broughtToFronts = 0;
};

::Display* toolkitDisplay() { return juce::XWindowSystem::getInstance()->getDisplay(); }

::Window windowOf(juce::Component& component)
{
    return reinterpret_cast<::Window>(component.getPeer()->getNativeHandle());
}

// Another client's connection, as the window manager's or a keyboard's.
struct OtherClient
{
    OtherClient() : display(XOpenDisplay(nullptr)) {}
    ~OtherClient()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    ::Display* display;
};

void sendCloseRequest(::Display* from, ::Window window)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(from, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(from, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(from, window, False, NoEventMask, &event);
}

void sendKeyPress(::Display* from, ::Window window)
{
    XEvent event {};
    event.xkey.type = kKeyPressEvent;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(from);
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(from, XK_a);
    XSendEvent(from, window, False, KeyPressMask, &event);
}

struct Case
{
    const char* name;
    std::function<void(::Display*, ::Window)> send;
    std::function<int(const CountingWindow&)> count;
};

const Case kCases[] = {
    { "close request", sendCloseRequest, [](const CountingWindow& w) { return w.closeRequests; } },
    { "key press", sendKeyPress, [](const CountingWindow& w) { return w.keyPresses; } },
};

int run()
{
    OtherClient other;
    if (other.display == nullptr)
    {
        std::fprintf(stderr, "FAIL: cannot open the display\n");
        return 1;
    }

    CountingWindow window;
    const QueuedEventsWake wake;
    if (!onDisplay::runUntil([&] { return window.broughtToFronts > 0 && window.isShowing(); }))
    {
        std::fprintf(stderr, "FAIL: the window was never shown\n");
        return 1;
    }

    for (const Case& each : kCases)
    {
        // Whatever the window has still to take comes first.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
        const int before = each.count(window);

        each.send(other.display, windowOf(window));
        XSync(other.display, False);
        // A request of the window's own, outside the toolkit's callback: the
        // server answers it after the event, and Xlib queues the event on its
        // way to the answer.
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            XSync(toolkitDisplay(), False);
            if (XEventsQueued(toolkitDisplay(), QueuedAlready) == 0)
            {
                std::fprintf(stderr, "FAIL: [%s] the event is not waiting in Xlib's queue\n", each.name);
                return 1;
            }
        }

        if (!onDisplay::runUntil([&] { return each.count(window) > before; }))
        {
            std::fprintf(stderr, "FAIL: [%s] the event waited in Xlib's queue and never reached the window\n",
                         each.name);
            return 1;
        }
        std::printf("ok: [%s] taken although it waited in Xlib's queue\n", each.name);
    }
    return 0;
}
}

int main()
{
    const juce::ScopedJuceInitialiser_GUI gui;
    return run();
}
