#include "LogoutInhibitor.h"

#include "BusCall.h"
#include "LockNotices.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace
{
using dbus::Clock;
using dbus::Message;
using dbus::Reply;
using dbus::Slot;
using dbus::describeErrno;
using dbus::newCall;

constexpr const char* kSessionBus = "the session bus";
constexpr const char* kPortalName = "the desktop portal";
constexpr const char* kGnomeSessionName = "GNOME's session manager";

// Logout, user switching, suspend and idle: the portal and GNOME number
// them alike.
constexpr std::uint32_t kWhatIsHeldOff = 1 | 2 | 4 | 8;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kRequestPaths = "/org/freedesktop/portal/desktop/request";
constexpr const char* kGnomeSession = "org.gnome.SessionManager";
constexpr const char* kGnomeSessionPath = "/org/gnome/SessionManager";

// The portal's verdict in its Response signal that it holds what was asked.
constexpr std::uint32_t kGranted = 0;

// How the portal names an X11 parent window.
constexpr const char* kX11Prefix = "x11:";

std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Why a call came to nothing, naming who was asked.
std::string whyNot(const Reply& reply, const std::string& peer)
{
    if (reply.message == nullptr)
        return reply.reason;
    if (reply.error() != nullptr)
        return "asking " + peer + " failed (" + reply.reason + ")";
    return peer + " gave an unexpected answer";
}

// handle_token: unique within this process, as the portal asks.
std::string newToken()
{
    static std::atomic<unsigned> made { 0 };
    return "qmx_logout_" + std::to_string(++made);
}

// Where the portal puts the requests of the connection with this unique
// name: its name without ':', '.' made '_'.
std::string requestFolder(const char* uniqueName)
{
    std::string part = uniqueName != nullptr && uniqueName[0] == ':' ? uniqueName + 1 : "";
    for (char& c : part)
        if (c == '.')
            c = '_';
    return std::string(kRequestPaths) + "/" + part;
}

struct Verdict
{
    bool arrived = false;
    std::uint32_t response = 0;
};

int keepVerdict(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    auto* verdict = static_cast<Verdict*>(userdata);
    std::uint32_t response = 0;
    if (! verdict->arrived && sd_bus_message_read(signal, "u", &response) > 0)
    {
        verdict->arrived = true;
        verdict->response = response;
    }
    return 0;
}

// A match that could not be installed only means that no verdict comes.
int ignoreInstalled(sd_bus_message*, void*, sd_bus_error*)
{
    return 0;
}

// The portal's Response signals on the paths that "where" names (a rule's
// path or path_namespace), into the verdict.
Slot matchVerdict(sd_bus* bus, const std::string& where, Verdict& verdict)
{
    const std::string rule = std::string("type='signal',sender='") + kPortal + "',interface='" + kRequest
                           + "',member='Response'," + where;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(bus, &slot, rule.c_str(), keepVerdict, ignoreInstalled, &verdict) < 0)
        return {};
    return Slot(slot);
}

struct PortalAnswer
{
    // The request that stands for what the portal holds; empty when it
    // holds nothing.
    std::string request;
    // Why it holds nothing.
    std::string reason;
};

PortalAnswer holdsNothing(std::string reason)
{
    return { {}, std::move(reason) };
}

// The portal answers the call at once with its request; whether its backend
// holds off logout it says after, in the request's Response signal. The
// GTK backend outside GNOME (MATE, Xfce), for one, refuses.
PortalAnswer askPortal(sd_bus* bus, const std::string& window, const std::string& why, Clock::time_point deadline)
{
    const std::string cannotAsk = std::string("cannot ask ") + kPortalName;
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0)
        return holdsNothing(cannotAsk);
    // The portal makes the request's path of our name and our token. One
    // that ignores the token still names it after ours, in the same folder;
    // one older still anywhere (then the call's answer says where). The
    // folder is watched before the call, so that the verdict cannot come
    // unseen before the answer; this connection makes no other request.
    const std::string ours = requestFolder(unique);
    Verdict verdict;
    const Slot inOurFolder = matchVerdict(bus, "path_namespace='" + ours + "'", verdict);
    const std::string token = newToken();
    const Message inhibit = newCall(bus, kPortal, kPortalPath, "org.freedesktop.portal.Inhibit", "Inhibit");
    if (inOurFolder == nullptr || inhibit == nullptr
        || sd_bus_message_append(inhibit.get(), "sua{sv}", window.c_str(), kWhatIsHeldOff, 2, "handle_token", "s",
                                 token.c_str(), "reason", "s", why.c_str())
               < 0)
        return holdsNothing(cannotAsk);

    const Reply reply = dbus::call(bus, inhibit.get(), deadline, kPortalName);
    const char* handle = nullptr;
    if (! reply.answered() || sd_bus_message_read(reply.message.get(), "o", &handle) <= 0)
        return holdsNothing(whyNot(reply, kPortalName));
    const std::string request = handle;
    Slot atTheRequest;
    if (request.compare(0, ours.size() + 1, ours + "/") != 0)
    {
        // A verdict that came before this match is lost: then the portal
        // counts as not answering.
        atTheRequest = matchVerdict(bus, "path='" + request + "'", verdict);
    }

    const int waited = dbus::processUntil(bus, deadline, [&verdict] { return verdict.arrived; });
    // A grant that comes after this holds only until the connection closes.
    if (! verdict.arrived)
        return holdsNothing(waited == -ETIMEDOUT ? std::string(kPortalName) + " did not answer in time"
                                            : std::string("cannot reach ") + kPortalName + ": "
                                                  + describeErrno(-waited));
    if (verdict.response != kGranted)
        return holdsNothing(std::string(kPortalName) + " refused it (response " + std::to_string(verdict.response)
                       + ")");
    return { request, {} };
}

// GNOME's session manager points the user at the top-level window by its X
// id.
std::uint32_t x11WindowId(const std::string& window)
{
    const size_t prefix = std::strlen(kX11Prefix);
    if (window.compare(0, prefix, kX11Prefix) != 0)
        return 0;
    return static_cast<std::uint32_t>(std::strtoul(window.c_str() + prefix, nullptr, 16));
}

Reply askGnomeSession(sd_bus* bus, const std::string& who, const std::string& window, const std::string& why,
                      Clock::time_point deadline)
{
    const Message inhibit = newCall(bus, kGnomeSession, kGnomeSessionPath, kGnomeSession, "Inhibit");
    if (inhibit == nullptr
        || sd_bus_message_append(inhibit.get(), "susu", who.c_str(), x11WindowId(window), why.c_str(),
                                 kWhatIsHeldOff)
               < 0)
    {
        Reply failed;
        failed.reason = std::string("cannot ask ") + kGnomeSessionName;
        return failed;
    }
    return dbus::call(bus, inhibit.get(), deadline, kGnomeSessionName);
}
}

SessionEnvironment SessionEnvironment::current()
{
    return { fromEnvironment("XDG_SESSION_TYPE"), fromEnvironment("DISPLAY"), fromEnvironment("WAYLAND_DISPLAY") };
}

bool hasDesktopSession(const SessionEnvironment& session)
{
    return ! session.display.empty() || ! session.waylandDisplay.empty() || session.type == "x11"
        || session.type == "wayland" || session.type == "mir";
}

LogoutInhibitor::LogoutInhibitor(const std::string& who, const std::string& window, const std::string& why,
                                 Notice& notice, const LogoutWaits& waits)
{
    // Everything from the handshake with the bus to the last answer shares
    // one deadline.
    const auto deadline = Clock::now() + waits.overall;
    sd_bus* opened = nullptr;
    if (const int result = sd_bus_open_user(&opened); result < 0)
    {
        notice.tell(LockNotice::noLogoutLock, "no session bus: " + describeErrno(-result));
        return;
    }
    m_bus.reset(opened);
    // A bus that does not answer answers for no service on it either.
    if (const std::string late = dbus::awaitReady(m_bus.get(), deadline, kSessionBus); ! late.empty())
    {
        notice.tell(LockNotice::noLogoutLock, late);
        m_bus.reset();
        return;
    }

    const auto portalDeadline = std::min(deadline, Clock::now() + waits.portal);
    const PortalAnswer portal = askPortal(m_bus.get(), window, why, portalDeadline);
    if (! portal.request.empty())
    {
        m_request = portal.request;
        m_holder = Holder::portal;
        return;
    }

    // No portal, one without the inhibitor, or one whose backend refuses or
    // says nothing: GNOME's own session manager.
    const Reply gnome = askGnomeSession(m_bus.get(), who, window, why, deadline);
    std::uint32_t cookie = 0;
    if (gnome.answered() && sd_bus_message_read(gnome.message.get(), "u", &cookie) > 0)
    {
        m_cookie = cookie;
        m_holder = Holder::gnomeSession;
        return;
    }
    notice.tell(LockNotice::noLogoutLock, portal.reason + "; " + whyNot(gnome, kGnomeSessionName));
    m_bus.reset();
}

LogoutInhibitor::~LogoutInhibitor()
{
    release();
}

bool LogoutInhibitor::isHeld() const
{
    return m_holder != Holder::nobody;
}

void LogoutInhibitor::release()
{
    if (m_bus == nullptr)
        return;
    // The answer is waited for, so that the desktop has let go before the
    // connection closes; where it does not come, the closing lets go too.
    const auto deadline = Clock::now() + dbus::kAnswerWait;
    Message letGo;
    if (m_holder == Holder::portal)
        letGo = newCall(m_bus.get(), kPortal, m_request.c_str(), kRequest, "Close");
    else if (m_holder == Holder::gnomeSession)
    {
        letGo = newCall(m_bus.get(), kGnomeSession, kGnomeSessionPath, kGnomeSession, "Uninhibit");
        if (letGo != nullptr && sd_bus_message_append(letGo.get(), "u", m_cookie) < 0)
            letGo.reset();
    }
    if (letGo != nullptr)
        dbus::call(m_bus.get(), letGo.get(), deadline, m_holder == Holder::portal ? kPortalName : kGnomeSessionName);
    letGo.reset();
    m_bus.reset();
    m_holder = Holder::nobody;
    m_request.clear();
    m_cookie = 0;
}
