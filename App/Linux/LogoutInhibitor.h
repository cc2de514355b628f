#pragma once

#include "BusCall.h"
#include "LockNotices.h"

#include <chrono>
#include <cstdint>
#include <string>

// What the environment says of the session the program runs in.
struct SessionEnvironment
{
    std::string type;           // XDG_SESSION_TYPE, as logind names it
    std::string display;        // DISPLAY
    std::string waylandDisplay; // WAYLAND_DISPLAY

    static SessionEnvironment current();
};

// Whether the session is a desktop that could be logged out of: it has a
// display (DISPLAY or WAYLAND_DISPLAY set and not empty, X started from a
// text console too), or logind calls it graphical ("x11", "wayland",
// "mir"). Over ssh ("tty", no display), on a text console, in a cron job or
// a container (no session type) it is not. There, asking the session bus
// for the desktop's services would only start the desktop portal, which
// cannot start without a display, and wait for it in vain.
bool hasDesktopSession(const SessionEnvironment& session);

// How long the desktop has to answer.
struct LogoutWaits
{
    // For everything, from the handshake with the bus to the last answer.
    std::chrono::milliseconds overall = dbus::kAnswerWait;
    // The portal's part of it, from the handshake on: its answer to the
    // call and its verdict. The rest is for GNOME's session manager, where
    // the portal holds nothing.
    std::chrono::milliseconds portal { 3000 };
};

// Keeps the desktop session from ending while a firmware transfer runs: a
// logout would end the updater and leave the controller half-written. Asks
// the desktop on the session bus to hold off logout, user switching,
// suspend and idle for as long as the object lives, or until release():
// through the desktop portal where its backend agrees, else through GNOME's
// session manager.
//
// Both tie what they hold to the caller's bus connection, so an object
// keeps a connection of its own open while it holds, and lets go and
// closes it when it is released or dropped. Where there is no session bus
// or neither service holds it, nothing is held and the update goes on as it
// would without; the user is told once on stderr, with what each service
// answered. No attempt waits longer than a few seconds for answers.
//
// Only for a desktop session (hasDesktopSession); elsewhere there is
// nothing to log out of and nothing to ask.
//
// May be made and dropped on any thread; one object is not for use from two
// threads at once.
class LogoutInhibitor
{
public:
    // Says once, on stderr or to the face that words it, that the desktop
    // could not be asked to hold off logout.
    using Notice = LockNoticesOnce;

    // "who" names the program, "window" its window as the portal names a
    // parent ("x11:" and the X window's id in hexadecimal; "" for none), and
    // "why" what it is doing, as the desktop shows them to the user who
    // tries to log out in the meantime.
    LogoutInhibitor(const std::string& who, const std::string& window, const std::string& why,
                    Notice& notice = Notice::process(), const LogoutWaits& waits = {});
    ~LogoutInhibitor();

    LogoutInhibitor(const LogoutInhibitor&) = delete;
    LogoutInhibitor& operator=(const LogoutInhibitor&) = delete;

    bool isHeld() const;

    // Lets the session end again; the destructor then has nothing to do.
    void release();

private:
    enum class Holder
    {
        nobody,
        portal,
        gnomeSession
    };

    // Open for as long as something is held.
    dbus::Bus m_bus;
    Holder m_holder = Holder::nobody;
    // The portal's request that stands for what it holds.
    std::string m_request;
    // GNOME's cookie for what it holds.
    std::uint32_t m_cookie = 0;
};
