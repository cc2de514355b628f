/*
 * Asks the window manager, through a client message on a short-lived X connection of its own, to
 * set or clear a window's above state.
 */
#include "WindowStacking.h"

#include <cstdint>

#include <X11/Xlib.h>

void setKeptAbove(void* nativeWindow, bool above)
{
    if (nativeWindow == nullptr)
        return;
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;

    // The window manager's protocol for a mapped window's state (EWMH).
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(nativeWindow));
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = above ? 1 : 0; // add, remove
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1; // asked for by an application
    // Goes to the root window, where the window manager listens under these masks, not to the
    // window itself.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // Closing also flushes the queued event to the server.
    XCloseDisplay(display);
}
