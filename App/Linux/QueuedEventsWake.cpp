// The toolkit's X11 layer, declared only where its X headers are asked for.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "QueuedEventsWake.h"

namespace
{
// Often enough that a waiting event is taken before a person could notice.
constexpr int kLookIntervalMs = 15;
}

struct QueuedEventsWake::Watch : private juce::Timer
{
    Watch() { startTimer(kLookIntervalMs); }

    ~Watch() override
    {
        stopTimer();
        if (m_display != nullptr && m_window != 0)
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            XDestroyWindow(m_display, m_window);
            XFlush(m_display);
        }
    }

private:
    // Sends the wake-up when events wait.
    void timerCallback() override
    {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        ::Display* const display = system != nullptr ? system->getDisplay() : nullptr;
        if (display == nullptr)
            return;

        juce::XWindowSystemUtilities::ScopedXLock lock;
        // Only what Xlib holds already: this reads nothing from the server.
        if (XEventsQueued(display, QueuedAlready) == 0)
            return;

        if (m_display != display)
        {
            m_display = display;
            // A window no one shows, that the toolkit knows nothing of: the
            // toolkit passes over events for it.
            XSetWindowAttributes attributes {};
            m_window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly,
                                     nullptr, 0, &attributes);
            // Asked once: the question waits for the server's answer.
            m_wakeType = XInternAtom(display, "_QMX_WAKE", False);
        }
        if (m_window == 0)
            return;

        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_window;
        event.xclient.message_type = m_wakeType;
        event.xclient.format = 32;
        // Sent back to this connection, which made the window.
        XSendEvent(display, m_window, False, NoEventMask, &event);
        XFlush(display);
    }

    ::Display* m_display = nullptr;
    ::Window m_window = 0;
    ::Atom m_wakeType = None;
};

QueuedEventsWake::QueuedEventsWake()
    : m_watch(std::make_unique<Watch>())
{
}

QueuedEventsWake::~QueuedEventsWake() = default;
