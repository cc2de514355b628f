// Whether the udev rule can let the user open the controller: it gives the
// node to the user in front at the computer's own seat, whichever of their
// sessions the program runs in.
#include <gtest/gtest.h>

#include "LocalSession.h"

#include <string>
#include <vector>

namespace
{
constexpr LoginSession kInFrontAtTheSeat { true, false, true };
constexpr LoginSession kBehindAnotherUserAtTheSeat { true, false, false };
// logind calls a session without a seat active.
constexpr LoginSession kSsh { false, true, true };
constexpr LoginSession kService { false, false, true };
constexpr LoginSession kRemoteDesktopOnASeat { true, true, true };

struct SeatCase
{
    const char* name;
    LoginRecords records;
    LocalSession expected;
};

const SeatCase kSeatCases[] = {
    { "DesktopSession", { true, { kInFrontAtTheSeat } }, LocalSession::atTheMachine },
    // A desktop's terminal often runs outside any session, an ssh login of
    // a user at the machine in one of its own: the user is let in anyway.
    { "SshWhileAlsoAtTheMachine", { true, { kSsh, kInFrontAtTheSeat } }, LocalSession::atTheMachine },
    { "ServiceOfAUserAtTheMachine", { true, { kService, kInFrontAtTheSeat } }, LocalSession::atTheMachine },
    { "SshOnly", { true, { kSsh } }, LocalSession::away },
    // A session without a seat is never in front of anyone (cron's, say).
    { "SeatlessSessionOnly", { true, { kService } }, LocalSession::away },
    { "RemoteDesktop", { true, { kRemoteDesktopOnASeat } }, LocalSession::away },
    // Another user's session is in front: the node is theirs until this
    // one comes back.
    { "SwitchedAway", { true, { kBehindAnotherUserAtTheSeat } }, LocalSession::away },
    { "SwitchedAwayAndSsh", { true, { kBehindAnotherUserAtTheSeat, kSsh } }, LocalSession::away },
    // cron, a system service, or `su` to a user who is not logged in.
    { "NoSessionsOfThisUser", { true, {} }, LocalSession::away },
    // No logind, as in a container: nothing is claimed.
    { "NoLoginRecords", { false, {} }, LocalSession::unknown },
    { "NoLoginRecordsWhateverIsListed", { false, { kInFrontAtTheSeat } }, LocalSession::unknown },
};

class SeatAccess : public testing::TestWithParam<SeatCase>
{
};

TEST_P(SeatAccess, FollowsTheUsersSessionInFrontAtTheSeat)
{
    EXPECT_EQ(localSessionFrom(GetParam().records), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SeatAccess, testing::ValuesIn(kSeatCases),
                         [](const testing::TestParamInfo<SeatCase>& row) { return std::string(row.param.name); });
}
