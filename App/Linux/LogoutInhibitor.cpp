#include "LogoutInhibitor.h"

#include "BusCall.h"
#include "LockNotices.h"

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
using dbus::describeErrno;
using dbus::newCall;

constexpr const char* kSessionBus = "the session bus";

// Logout, user switching, suspend and idle: the portal and GNOME number
// them alike.
constexpr std::uint32_t kWhatIsHeldOff = 1 | 2 | 4 | 8;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kGnomeSession = "org.gnome.SessionManager";
constexpr const char* kGnomeSessionPath = "/org/gnome/SessionManager";

// How the portal names an X11 parent window.
constexpr const char* kX11Prefix = "x11:";

Reply failed(const std::string& reason)
{
    Reply reply;
    reply.reason = reason;
    return reply;
}

Reply askPortal(sd_bus* bus, const std::string& window, const std::string& why, Clock::time_point deadline)
{
    const Message inhibit =
        newCall(bus, kPortal, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit", "Inhibit");
    if (inhibit == nullptr
        || sd_bus_message_append(inhibit.get(), "sua{sv}", window.c_str(), kWhatIsHeldOff, 1, "reason", "s",
                                 why.c_str())
               < 0)
        return failed("cannot ask the desktop portal");
    return dbus::call(bus, inhibit.get(), deadline, kSessionBus);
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
        return failed("cannot ask GNOME's session manager");
    return dbus::call(bus, inhibit.get(), deadline, kSessionBus);
}
}

LogoutInhibitor::LogoutInhibitor(const std::string& who, const std::string& window, const std::string& why,
                                 Notice& notice)
{
    // Everything from the handshake with the bus to the last answer shares
    // one deadline.
    const auto deadline = Clock::now() + dbus::kAnswerWait;
    sd_bus* opened = nullptr;
    if (const int result = sd_bus_open_user(&opened); result < 0)
    {
        notice.tell(LockNotice::noLogoutLock, "no session bus: " + describeErrno(-result));
        return;
    }
    m_bus.reset(opened);

    const Reply portal = askPortal(m_bus.get(), window, why, deadline);
    if (portal.message != nullptr && portal.error() == nullptr)
    {
        const char* request = nullptr;
        if (sd_bus_message_read(portal.message.get(), "o", &request) > 0)
        {
            m_request = request;
            m_holder = Holder::portal;
            return;
        }
    }

    // A portal without the inhibitor, or none at all: GNOME's own session
    // manager. A bus that gave no answer in time gives none to that either.
    std::string reason;
    if (portal.message == nullptr)
        reason = portal.reason;
    else
    {
        const Reply gnome = askGnomeSession(m_bus.get(), who, window, why, deadline);
        std::uint32_t cookie = 0;
        if (gnome.message != nullptr && gnome.error() == nullptr
            && sd_bus_message_read(gnome.message.get(), "u", &cookie) > 0)
        {
            m_cookie = cookie;
            m_holder = Holder::gnomeSession;
            return;
        }
        reason = "neither the desktop portal (" + (portal.reason.empty() ? "an unexpected answer" : portal.reason)
               + ") nor GNOME's session manager ("
               + (gnome.reason.empty() ? "an unexpected answer" : gnome.reason) + ") holds it";
    }
    notice.tell(LockNotice::noLogoutLock, reason);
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
        letGo = newCall(m_bus.get(), kPortal, m_request.c_str(), "org.freedesktop.portal.Request", "Close");
    else if (m_holder == Holder::gnomeSession)
    {
        letGo = newCall(m_bus.get(), kGnomeSession, kGnomeSessionPath, kGnomeSession, "Uninhibit");
        if (letGo != nullptr && sd_bus_message_append(letGo.get(), "u", m_cookie) < 0)
            letGo.reset();
    }
    if (letGo != nullptr)
        dbus::call(m_bus.get(), letGo.get(), deadline, kSessionBus);
    letGo.reset();
    m_bus.reset();
    m_holder = Holder::nobody;
    m_request.clear();
    m_cookie = 0;
}
