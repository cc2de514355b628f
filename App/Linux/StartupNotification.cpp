/*
 * Reads the id a launcher left in the environment and carries it over X11: onto a window as a
 * property, to the desktop as a message that ends the launch, or as a timestamp lent to another
 * process's window. launchStartupId() takes the id out of the environment once, and the functions
 * that need it get it as an argument. launchTime(), removeMessage() and chunksOf() are plain
 * string work without a display. The others open a connection for each call, apart from the
 * toolkit's own, and quietly do nothing when there is no display.
 */
#include "StartupNotification.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace StartupNotification
{
namespace
{
constexpr char kTimeMarker[] = "_TIME";

std::string takeFromEnvironment()
{
    const char* value = std::getenv("DESKTOP_STARTUP_ID");
    // Copied before the variable is removed, since the pointer from getenv need not outlive
    // unsetenv. Removing it keeps programs started later from inheriting an id that belongs to
    // this launch.
    std::string id = value != nullptr ? value : "";
    ::unsetenv("DESKTOP_STARTUP_ID");
    return id;
}

Window windowOf(void* nativeWindow)
{
    return static_cast<Window>(reinterpret_cast<std::uintptr_t>(nativeWindow));
}

// A display connection for one call, closed at its end.
class Connection
{
public:
    Connection() : m_display(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    // A copy would close the same display twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return m_display; }

private:
    Display* m_display;
};

// Errors are let pass while it lives: another program's window may go away
// between being listed and being asked about, and Xlib's own handler would
// end this process. Only used before the toolkit has set its handler.
class ErrorsIgnored
{
public:
    // Xlib has one error handler for the whole process, not one per connection, so the previous
    // one is kept and put back.
    ErrorsIgnored() : m_previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
    ~ErrorsIgnored() { XSetErrorHandler(m_previous); }
    ErrorsIgnored(const ErrorsIgnored&) = delete;
    ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;

private:
    XErrorHandler m_previous;
};

// A property's items, read whole; empty when the window lacks it.
template <typename Item>
std::vector<Item> readProperty(Display* display, Window window, Atom property, Atom type)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<Item> items;
    // The length limit counts 32-bit units, so 1 << 16 asks for up to 262144 bytes. A property of
    // another type still gives Success, but without items, hence the check of actualType.
    if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actualType, &actualFormat, &count,
                           &remaining, &data)
            == Success
        && data != nullptr && actualType == type)
    {
        // Xlib hands 32-bit items as longs.
        const auto* first = reinterpret_cast<const Item*>(data);
        // count is in items, not bytes, so Item must match Xlib's layout: for format 32 that is
        // long, 8 bytes each on 64-bit Linux.
        items.assign(first, first + count);
    }
    if (data != nullptr)
        XFree(data);
    return items;
}

// Whether a process runs as this user, and is not this one.
bool isOtherProcessOfThisUser(long pid)
{
    if (pid <= 0 || pid == static_cast<long>(::getpid()))
        return false;
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(pid);
    // The owner of a process's folder in /proc is normally its effective user; a process that has
    // ended has no folder, and the answer is false.
    return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

bool hasClass(Display* display, Window window, const std::string& windowClass)
{
    XClassHint hint {};
    if (XGetClassHint(display, window, &hint) == 0)
        return false;
    // Compares the class part of WM_CLASS, exact in case; the instance name is fetched along with
    // it and only freed.
    const bool matches = hint.res_class != nullptr && windowClass == hint.res_class;
    if (hint.res_name != nullptr)
        XFree(hint.res_name);
    if (hint.res_class != nullptr)
        XFree(hint.res_class);
    return matches;
}

// The window manager's list of the windows it manages.
std::vector<Window> managedWindows(Display* display)
{
    const auto listed = readProperty<long>(display, DefaultRootWindow(display),
                                           XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW);
    return { listed.begin(), listed.end() };
}
}

// The static is filled on the first call alone, so later calls return the same string although the
// variable is gone. Make that first call before other threads start, because unsetenv must not run
// beside their getenv.
const std::string& launchStartupId()
{
    static const std::string id = takeFromEnvironment();
    return id;
}

// Reads the number after the last marker: "app_TIME123" gives 123. No marker, no digits or any
// other character after it gives nothing.
std::optional<std::uint32_t> launchTime(const std::string& id)
{
    const auto marker = id.rfind(kTimeMarker);
    if (marker == std::string::npos)
        return std::nullopt;
    const std::string digits = id.substr(marker + std::strlen(kTimeMarker));
    // The largest 32-bit value, 4294967295, has ten digits. Ten digits always fit the 64-bit sum,
    // so 4294967296 is caught by the range check below instead of wrapping to 0.
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    std::uint64_t time = 0;
    for (const char digit : digits)
    {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        time = time * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    if (time > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(time);
}

// Quotes and backslashes are escaped so that they cannot end the quoted value early: a"b becomes
// remove: ID="a\"b".
std::string removeMessage(const std::string& id)
{
    std::string message = "remove: ID=\"";
    for (const char c : id)
    {
        if (c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    return message + "\"";
}

std::vector<Chunk> chunksOf(const std::string& message)
{
    // The ending NUL is part of the message on the wire.
    const std::size_t length = message.size() + 1;
    // Rounds up. With 20-byte chunks, a message of 20 characters has length 21 and needs (21 + 19)
    // / 20 = 2 chunks, the second holding nothing but NULs.
    std::vector<Chunk> chunks((length + kChunkBytes - 1) / kChunkBytes);
    for (std::size_t i = 0; i < chunks.size(); ++i)
    {
        chunks[i].fill('\0');
        const std::size_t start = i * kChunkBytes;
        if (start < message.size())
            message.copy(chunks[i].data(), kChunkBytes, start);
    }
    return chunks;
}

void setStartupId(void* nativeWindow, const std::string& id)
{
    if (nativeWindow == nullptr || id.empty())
        return;
    const Connection connection;
    Display* const display = connection.get();
    if (display == nullptr)
        return;
    XChangeProperty(display, windowOf(nativeWindow), XInternAtom(display, "_NET_STARTUP_ID", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()));
    // On the server before the toolkit, on its own connection, maps the window.
    XSync(display, False);
}

bool isMapped(void* nativeWindow)
{
    if (nativeWindow == nullptr)
        return false;
    const Connection connection;
    Display* const display = connection.get();
    if (display == nullptr)
        return false;
    XWindowAttributes attributes {};
    // A window that is mapped inside an unmapped parent (IsUnviewable) counts as mapped too.
    return XGetWindowAttributes(display, windowOf(nativeWindow), &attributes) != 0
        && attributes.map_state != IsUnmapped;
}

void completeStartup(const std::string& id)
{
    if (id.empty())
        return;
    const Connection connection;
    Display* const display = connection.get();
    if (display == nullptr)
        return;
    const Window root = DefaultRootWindow(display);
    // Listeners put the pieces of a message together by the window named in
    // them, so the message gets a window of its own; it is never mapped.
    XSetWindowAttributes attributes {};
    // Tells the window manager to leave this helper window alone.
    attributes.override_redirect = True;
    const Window sender = XCreateWindow(display, root, -100, -100, 1, 1, 0, CopyFromParent, InputOnly,
                                        CopyFromParent, CWOverrideRedirect, &attributes);
    const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    bool first = true;
    for (const Chunk& chunk : chunksOf(removeMessage(id)))
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = sender;
        // The first piece has its own message type, which marks where a message starts; the ending
        // NUL marks where it stops.
        event.xclient.message_type = first ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, chunk.data(), kChunkBytes);
        // Sent to the root window with this mask, the event reaches the clients that listen for
        // property changes there.
        XSendEvent(display, root, False, PropertyChangeMask, &event);
        first = false;
    }
    XDestroyWindow(display, sender);
    XSync(display, False);
}

// Writes the launch time as the user time of the first managed window that belongs to another
// process of this user and has the given class. The destructor undoes it, so the loan lasts as
// long as the object.
LaunchTimeLent::LaunchTimeLent(const std::string& id, const std::string& windowClass)
{
    const auto time = launchTime(id);
    if (! time)
        return;
    const Connection connection;
    Display* const display = connection.get();
    if (display == nullptr)
        return;
    const ErrorsIgnored errorsIgnored;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom userTime = XInternAtom(display, "_NET_WM_USER_TIME", False);
    for (const Window window : managedWindows(display))
    {
        const auto pid = readProperty<long>(display, window, pidAtom, XA_CARDINAL);
        if (pid.size() != 1 || ! isOtherProcessOfThisUser(pid.front()) || ! hasClass(display, window, windowClass))
            continue;
        const auto previous = readProperty<long>(display, window, userTime, XA_CARDINAL);
        // Stays empty when the window had no user time, which tells the destructor to delete the
        // property rather than restore it.
        if (previous.size() == 1)
            m_previous = previous.front();
        // Xlib reads format 32 data as longs, so the 32-bit time is widened first; passing its own
        // address would read past it on 64-bit Linux.
        const long lent = static_cast<long>(*time);
        XChangeProperty(display, window, userTime, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&lent), 1);
        // Waits for the server, so an error from a window that has just closed arrives while
        // errors are still ignored.
        XSync(display, False);
        m_window = window;
        return;
    }
}

LaunchTimeLent::~LaunchTimeLent()
{
    // Zero means the constructor returned without lending anything.
    if (m_window == 0)
        return;
    const Connection connection;
    Display* const display = connection.get();
    if (display == nullptr)
        return;
    const ErrorsIgnored errorsIgnored;
    const Atom userTime = XInternAtom(display, "_NET_WM_USER_TIME", False);
    if (m_previous)
    {
        const long previous = *m_previous;
        XChangeProperty(display, m_window, userTime, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&previous), 1);
    }
    else
    {
        XDeleteProperty(display, m_window, userTime);
    }
    XSync(display, False);
}
}
