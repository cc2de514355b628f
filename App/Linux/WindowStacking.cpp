/*
 * Changes single windows on the X display, over a connection that each call opens and closes for
 * itself, so nothing is kept between calls. What the window manager has to grant (staying above,
 * activation) is asked for with a client message to the root window, while the Motif hints and the
 * transient link are properties written on the window itself. A dialog is looked up in the window
 * manager's stacking list from the top down, first by its parent window and then by its process.
 * Without a display a call ends before anything is sent.
 */
#include "WindowStacking.h"

#include <cstdint>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
    // The window manager listens on the root window for these two event masks, so the message has
    // to go there; the window it is about is named inside the event.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    // Closing syncs with the server first, which sends the event still waiting in the output
    // buffer.
    XCloseDisplay(display);
}

void allowClosing(void* nativeWindow)
{
    if (nativeWindow == nullptr)
        return;
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;

    // The Motif hints: flags, functions, decorations, input mode, status.
    constexpr unsigned long kFunctionsGiven = 1;
    // With this bit set, the other bits name the functions taken away. Adding the close bit then
    // would forbid closing, so such hints are left as they are.
    constexpr unsigned long kFunctionAll = 1;
    constexpr unsigned long kFunctionClose = 32;
    const auto window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(nativeWindow));
    const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // The length 5 counts 32-bit units. A window without the property, or with fewer than five
    // values, fails the count test and keeps what it has.
    if (XGetWindowProperty(display, window, hints, 0, 5, False, hints, &type, &format, &count, &left, &data)
            == Success
        && data != nullptr && format == 32 && count == 5)
    {
        // Xlib passes format 32 data as an array of long, 8 bytes each on 64-bit Linux, so reading
        // and writing both use long rather than a 32-bit type.
        long values[5];
        const auto* read = reinterpret_cast<const long*>(data);
        for (int i = 0; i < 5; ++i)
            values[i] = read[i];
        const auto flags = static_cast<unsigned long>(values[0]);
        const auto functions = static_cast<unsigned long>(values[1]);
        // Only where the hints name the functions one by one and leave
        // closing out.
        if ((flags & kFunctionsGiven) != 0 && (functions & kFunctionAll) == 0 && (functions & kFunctionClose) == 0)
        {
            // Functions 6 (resize and move), for example, become 38. The property is replaced as a
            // whole, so the other four values go back as they were read.
            values[1] = static_cast<long>(functions | kFunctionClose);
            XChangeProperty(display, window, hints, hints, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(values), 5);
            XFlush(display);
        }
    }
    // Freed outside the test above, because a reply that fails the test can still have allocated
    // memory.
    if (data != nullptr)
        XFree(data);
    XCloseDisplay(display);
}

namespace
{
// The window manager's managed windows, bottom to top.
std::vector<Window> clientWindows(Display* display)
{
    // Stays empty when the window manager publishes no such list; activateDialogOf then finds
    // nothing. At most 4096 windows are read.
    std::vector<Window> windows;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                           0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && format == 32)
    {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        windows.assign(ids, ids + count);
    }
    if (data != nullptr)
        XFree(data);
    return windows;
}

// Gives -1 for a window that states no process id; the caller compares only ids above 0, so such a
// window is not taken for the dialog.
long processOf(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && format == 32 && count == 1)
        pid = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
    if (data != nullptr)
        XFree(data);
    return pid;
}
}

bool activateDialogOf(void* nativeWindow, long dialogPid)
{
    // Either clue is enough to search with; the call gives up here only when both are missing.
    if (nativeWindow == nullptr && dialogPid <= 0)
        return false;
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;

    const Window parent = static_cast<Window>(reinterpret_cast<std::uintptr_t>(nativeWindow));
    Window found = None;
    const std::vector<Window> windows = clientWindows(display);
    // The topmost one, should there be more.
    for (auto each = windows.rbegin(); each != windows.rend() && found == None; ++each)
    {
        Window transientFor = None;
        if (parent != None && XGetTransientForHint(display, *each, &transientFor) != 0 && transientFor == parent)
            found = *each;
    }
    // Skipped when the first search succeeded, since a set found ends the loop before its first
    // step. A transient window therefore wins even if a window of dialogPid lies above it.
    for (auto each = windows.rbegin(); each != windows.rend() && found == None; ++each)
        if (dialogPid > 0 && processOf(display, *each) == dialogPid)
            found = *each;

    if (found != None)
    {
        // As a pager asks it (source 2): the user asked for it by starting
        // the updater again, which focus-stealing prevention must not undo.
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = found;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    // True says that a dialog was found and the request sent, not that the window manager has
    // acted on it.
    return found != None;
}

void setTransientFor(void* dialogWindow, void* parentWindow)
{
    if (dialogWindow == nullptr || parentWindow == nullptr)
        return;
    Display* const display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    // The hint is stored on the dialog, where the first search in activateDialogOf reads it back.
    XSetTransientForHint(display, static_cast<Window>(reinterpret_cast<std::uintptr_t>(dialogWindow)),
                         static_cast<Window>(reinterpret_cast<std::uintptr_t>(parentWindow)));
    XFlush(display);
    XCloseDisplay(display);
}
