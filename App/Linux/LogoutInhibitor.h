#pragma once

#include "BusCall.h"
#include "LockNotices.h"

#include <cstdint>
#include <string>

// Keeps the desktop session from ending while a firmware transfer runs: a
// logout would end the updater and leave the controller half-written. Asks
// the desktop on the session bus to hold off logout, user switching,
// suspend and idle for as long as the object lives, or until release():
// through the desktop portal where one answers, else through GNOME's
// session manager.
//
// Both tie what they hold to the caller's bus connection, so an object
// keeps a connection of its own open while it holds, and lets go and
// closes it when it is released or dropped. Where there is no session bus
// or neither service, nothing is held and the update goes on as it would
// without; the user is told once on stderr. No call waits longer than a few
// seconds for an answer.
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
                    Notice& notice = Notice::process());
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
