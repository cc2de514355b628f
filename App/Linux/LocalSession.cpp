/*
 * Reads the effective user's sessions from logind through sd-login, then judges them in a separate
 * step that makes no system call, so the verdict depends on the records alone. The pointers that
 * sd-login fills in are handed to owning types right after each call, which covers the early
 * returns too.
 */
#include "LocalSession.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace
{
// sd-login hands out malloc'd strings and arrays of them.
struct FreeText
{
    void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

struct FreeTexts
{
    void operator()(char** texts) const
    {
        // The array ends with a null pointer. unique_ptr skips its deleter for a null array, so
        // texts is not null here.
        for (char** text = texts; *text != nullptr; ++text)
            std::free(*text);
        std::free(texts);
    }
};
using Texts = std::unique_ptr<char*, FreeTexts>;

LoginSession sessionFacts(const char* session)
{
    LoginSession facts;
    char* seat = nullptr;
    facts.onSeat = sd_session_get_seat(session, &seat) >= 0 && seat != nullptr && seat[0] != '\0';
    const Text ownedSeat(seat);
    // A negative result is an error and counts as no, like 0.
    facts.remote = sd_session_is_remote(session) > 0;
    facts.active = sd_session_is_active(session) > 0;
    return facts;
}
}

LocalSession localSessionFrom(const LoginRecords& records)
{
    if (! records.kept)
        return LocalSession::unknown;
    // One session must meet all three conditions: an active ssh session beside a seat session in
    // the background still gives away.
    for (const LoginSession& session : records.userSessions)
        if (session.onSeat && ! session.remote && session.active)
            return LocalSession::atTheMachine;
    return LocalSession::away;
}

LoginRecords readLoginRecords()
{
    LoginRecords records;
    char** seats = nullptr;
    const int seatCount = sd_get_seats(&seats);
    const Texts ownedSeats(seats);
    if (seatCount <= 0)
        return records;

    // No sessions at all is an answer; records that cannot be read are not.
    char** sessions = nullptr;
    const int sessionCount = sd_uid_get_sessions(::geteuid(), 0, &sessions);
    const Texts ownedSessions(sessions);
    if (sessionCount < 0)
        return records;
    records.kept = true;
    // The user has no sessions: kept stays true with an empty list, which gives away rather than
    // unknown.
    if (sessions == nullptr)
        return records;
    for (char** session = sessions; *session != nullptr; ++session)
        records.userSessions.push_back(sessionFacts(*session));
    return records;
}

LocalSession localSession() { return localSessionFrom(readLoginRecords()); }
