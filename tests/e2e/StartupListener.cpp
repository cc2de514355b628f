// What a launcher hears of startup notification on the display: every
// message sent to the root window (_NET_STARTUP_INFO_BEGIN, then
// _NET_STARTUP_INFO pieces, put together by the window they name), one line
// each, followed by "|" and the _NET_STARTUP_ID of each window mapped at that
// moment. Prints "listening" once it listens,
// and ends after the message END.
//   qmx_startup_listener            listen
//   qmx_startup_listener --send TEXT  send TEXT as one message
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace
{
constexpr int kPieceBytes = 20;

std::string textProperty(Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data)
            == Success
        && data != nullptr && format == 8)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return text;
}

// The startup ids of the mapped windows, as the X server has them: the
// window manager may still be adding a window it has just mapped to its
// lists.
void addMappedStartupIds(Display* display, Window window, Atom startupId, std::string& ids)
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
    {
        // A window counts by its own map state, in a frame that may not
        // show yet.
        addMappedStartupIds(display, children[i], startupId, ids);
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state == IsUnmapped)
            continue;
        const std::string id = textProperty(display, children[i], startupId);
        if (! id.empty())
            ids += (ids.empty() ? "" : " ") + id;
    }
    if (children != nullptr)
        XFree(children);
}

std::string mappedStartupIds(Display* display)
{
    std::string ids;
    addMappedStartupIds(display, DefaultRootWindow(display), XInternAtom(display, "_NET_STARTUP_ID", False), ids);
    return ids;
}

int send(Display* display, const std::string& text)
{
    const Window root = DefaultRootWindow(display);
    const Window sender = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const std::string bytes = text + '\0';
    for (size_t start = 0; start < bytes.size(); start += kPieceBytes)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = sender;
        event.xclient.message_type =
            XInternAtom(display, start == 0 ? "_NET_STARTUP_INFO_BEGIN" : "_NET_STARTUP_INFO", False);
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, bytes.data() + start, std::min<size_t>(kPieceBytes, bytes.size() - start));
        XSendEvent(display, root, False, PropertyChangeMask, &event);
    }
    XDestroyWindow(display, sender);
    XSync(display, False);
    return 0;
}

// Window errors from windows that went away while they were looked at.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

int listen(Display* display)
{
    XSetErrorHandler(ignoreErrors);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XSync(display, False);
    std::printf("listening\n");
    std::fflush(stdout);

    std::map<Window, std::string> partial;
    for (;;)
    {
        XEvent event {};
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.format != 8)
            continue;
        const Atom type = event.xclient.message_type;
        if (type != begin && type != more)
            continue;
        const Window window = event.xclient.window;
        if (type == begin)
            partial[window].clear();
        else if (partial.count(window) == 0)
            continue; // a piece of a message whose beginning was missed
        const char* piece = event.xclient.data.b;
        const size_t length = strnlen(piece, kPieceBytes);
        partial[window].append(piece, length);
        if (length == kPieceBytes)
            continue;
        const std::string message = partial[window];
        partial.erase(window);
        if (message == "END")
            return 0;
        std::printf("%s|%s\n", message.c_str(), mappedStartupIds(display).c_str());
        std::fflush(stdout);
    }
}
}

int main(int argc, char* argv[])
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "qmx_startup_listener: cannot open the display\n");
        return 1;
    }
    const int status = argc == 3 && std::strcmp(argv[1], "--send") == 0 ? send(display, argv[2]) : listen(display);
    XCloseDisplay(display);
    return status;
}
