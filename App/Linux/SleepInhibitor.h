#pragma once

#include "LockNotices.h"

#include <string>

// Keeps the computer from suspending or shutting down while a firmware
// transfer runs: a controller cut off halfway through may not start again.
// Takes a "block" lock on sleep, shutdown and the lid switch from logind on
// the system bus and holds it for as long as the object lives, or until
// release(). Where logind refuses the lid switch, the lock on sleep and
// shutdown alone is held, and the user is told once that closing the lid
// may still suspend the computer.
//
// Where there is no system bus or no logind, nothing is held and the update
// goes on as it would without the lock; the user is told once on stderr.
//
// May be made and dropped on any thread; one object is not for use from two
// threads at once. Each object talks to the bus over a connection of its own,
// closed again before the constructor returns: logind keeps the lock for as
// long as the descriptor it handed out stays open, so that descriptor is all
// an object keeps.
class SleepInhibitor
{
public:
    // Says once, on stderr or to the face that words it, that the lock could
    // not be had, or that logind refused the lid switch.
    using Notice = LockNoticesOnce;

    // "who" names the program and "why" what it is doing, as logind lists
    // them to the user who tries to suspend in the meantime.
    SleepInhibitor(const char* who, const char* why, Notice& notice = Notice::process());
    ~SleepInhibitor();

    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    bool isHeld() const;

    // Lets the computer sleep again; the destructor then has nothing to do.
    void release();

private:
    int m_fd = -1;
};
