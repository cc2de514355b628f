#pragma once

#include <vector>

// Whether the udev rule can let this user open the controller at all.
//
// The rule tags the controller's node "uaccess": udev and logind then give
// the node to the user of the session in front on the computer's own seat
// (its screen and keyboard), and take it back when another user's session
// comes to the front. The access follows the user, not the process: a
// terminal that runs outside any session (as a desktop's terminal often
// does), or an ssh login of a user who is also in front at the machine, is
// let in too; a user who is only logged in over ssh, on a remote desktop,
// from a service or cron, or whose seat session is in the background, is
// not, whatever rules are installed.
//
// So: at the machine when the effective user has a session that is on a
// seat, not remote and active; away when logind keeps its records and the
// user has none such; unknown when logind keeps none (no logind, or a
// container without it), where nothing is claimed.
enum class LocalSession
{
    unknown,
    atTheMachine,
    away,
};

// One of the user's sessions as logind records it.
struct LoginSession
{
    bool onSeat = false; // attached to a seat: a screen and keyboard of this computer
    bool remote = false; // logged in from elsewhere (ssh, a remote desktop)
    bool active = false; // in front on its seat (logind calls a seatless session active too)
};

struct LoginRecords
{
    // logind keeps its records (it always lists seat0 while it runs).
    bool kept = false;
    std::vector<LoginSession> userSessions;
};

// The rule above, from what logind records.
LocalSession localSessionFrom(const LoginRecords& records);

// What logind records now for the effective user (sd-login).
LoginRecords readLoginRecords();

// localSessionFrom(readLoginRecords()).
LocalSession localSession();
