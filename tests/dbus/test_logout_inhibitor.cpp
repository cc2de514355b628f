// The logout inhibitor against the desktop portal and GNOME's session
// manager as python-dbusmock plays them with the templates beside this file,
// on a session bus of the test's own. Like the real services, the mocks drop
// an inhibition whose caller has left the bus, and count as released only
// what was let go explicitly (the portal's Request.Close, GNOME's
// Uninhibit). The portal holds only what its backend grants in the
// request's Response signal. Then which sessions have a desktop to ask at
// all.

#include "LogoutInhibitor.h"
#include "SystemTransferLocks.h"

#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace bustest;
using namespace std::chrono_literals;

std::string portalTemplate() { return mockTemplate("portal_inhibit.py"); }
std::string gnomeSessionTemplate() { return mockTemplate("gnome_session_inhibit.py"); }

constexpr const char* kWho = "qmx-test-updater";
constexpr const char* kWhy = "Updating the controller's firmware";
constexpr const char* kProgram = "qmx-test-program";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kGnomeSession = "org.gnome.SessionManager";
constexpr const char* kGnomeSessionPath = "/org/gnome/SessionManager";
// Logout, user switching, suspend and idle.
constexpr std::uint32_t kAllHeldOff = 15;

// The desktop portals the mock plays (its parameters, see
// portal_inhibit.py); none: no portal on the bus.
constexpr const char* kNoPortal = nullptr;
constexpr const char* kGranting = "{}";
constexpr const char* kGrantingOnItsOwnToken = R"({"handle": "own"})";
constexpr const char* kGrantingElsewhere = R"({"handle": "elsewhere"})";
constexpr const char* kRefusing = R"({"response": 2})";
constexpr const char* kCancelling = R"({"response": 1})";
constexpr const char* kWithoutVerdict = R"({"response": null})";
constexpr const char* kNeverAnswering = R"({"never_answer": true})";
constexpr const char* kWithoutInhibit = R"({"without_inhibit": true})";

// For a portal that is to be given up on; the rest of the usual time is
// left for GNOME's session manager.
const LogoutWaits kPortalGivenUpOn { dbus::kAnswerWait, 200ms };
// For a bus that never answers at all.
const LogoutWaits kBusGivenUpOn { 200ms, 200ms };

// One inhibition as a service lists it: the portal knows the window by its
// name, GNOME by the program and the X window's id.
struct Inhibition
{
    std::string window;
    std::string who;
    std::uint32_t xid = 0;
    std::string why;
    std::uint32_t flags = 0;

    bool operator==(const Inhibition& other) const
    {
        return window == other.window && who == other.who && xid == other.xid && why == other.why
            && flags == other.flags;
    }
};

void PrintTo(const Inhibition& inhibition, std::ostream* out)
{
    *out << "{window \"" << inhibition.window << "\", who \"" << inhibition.who << "\", xid " << inhibition.xid
         << ", why \"" << inhibition.why << "\", flags " << inhibition.flags << "}";
}

using Inhibitions = std::vector<Inhibition>;

class LogoutInhibitorTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_scratch.path().empty()) << std::strerror(errno); }

    fs::path scratch(const char* name) const { return m_scratch.path() / name; }

    // A session bus with the portal (its mock's parameters) and GNOME's
    // session manager on it, each where asked for.
    void startDesktop(const char* portal, bool gnomeSession)
    {
        ASSERT_NO_FATAL_FAILURE(m_bus.start());
        if (portal != kNoPortal)
        {
            ASSERT_NO_FATAL_FAILURE(m_bus.startMock(portalTemplate(), kPortal, portal));
        }
        if (gnomeSession)
        {
            ASSERT_NO_FATAL_FAILURE(m_bus.startMock(gnomeSessionTemplate(), kGnomeSession));
        }
    }

    // The portal's inhibitions held now ("Inhibitions") or let go ("Released").
    Inhibitions portal(const char* which)
    {
        Inhibitions listed;
        if (!m_bus.owns(kPortal))
            return listed;
        const Message reply = m_bus.callMock(kPortal, kPortalPath, which);
        if (reply == nullptr)
            return listed;
        EXPECT_GE(sd_bus_message_enter_container(reply.get(), 'a', "(sus)"), 0);
        const char *window, *why;
        std::uint32_t flags;
        while (sd_bus_message_read(reply.get(), "(sus)", &window, &flags, &why) > 0)
            listed.push_back({ window, "", 0, why, flags });
        return listed;
    }

    Inhibitions gnomeSession(const char* which)
    {
        Inhibitions listed;
        if (!m_bus.owns(kGnomeSession))
            return listed;
        const Message reply = m_bus.callMock(kGnomeSession, kGnomeSessionPath, which);
        if (reply == nullptr)
            return listed;
        EXPECT_GE(sd_bus_message_enter_container(reply.get(), 'a', "(susu)"), 0);
        const char *who, *why;
        std::uint32_t xid, flags;
        while (sd_bus_message_read(reply.get(), "(susu)", &who, &xid, &why, &flags) > 0)
            listed.push_back({ "", who, xid, why, flags });
        return listed;
    }

    // How many times the service was asked to inhibit; none where it is not.
    std::uint32_t asked(const char* name, const char* path)
    {
        if (!m_bus.owns(name))
            return 0;
        const Message reply = m_bus.callMock(name, path, "Asked");
        std::uint32_t count = 0;
        EXPECT_TRUE(reply != nullptr && sd_bus_message_read(reply.get(), "u", &count) > 0);
        return count;
    }

    ScratchFolder m_scratch;
    PrivateBus m_bus { m_scratch.path(), "DBUS_SESSION_BUS_ADDRESS" };
};

enum class Ending
{
    destroyed,
    released // then destroyed
};

struct Desktop
{
    const char* name;
    const char* portal;
    bool gnomeSession;
    const char* window;
    Ending ending;
    // What the portal holds, or else GNOME.
    Inhibitions portalHolds;
    Inhibitions gnomeHolds;
    LogoutWaits waits {};
};

void PrintTo(const Desktop& desktop, std::ostream* out)
{
    *out << desktop.name;
}

const Inhibitions kPortalHoldsForTheWindow { { "x11:3a00007", "", 0, kWhy, kAllHeldOff } };
const Inhibitions kPortalHoldsForNoWindow { { "", "", 0, kWhy, kAllHeldOff } };
const Inhibitions kGnomeHoldsForTheWindow { { "", kWho, 0x3a00007, kWhy, kAllHeldOff } };
const Inhibitions kGnomeHoldsForNoWindow { { "", kWho, 0, kWhy, kAllHeldOff } };

const Desktop kDesktops[] = {
    { "PortalBeforeGnome", kGranting, true, "x11:3a00007", Ending::destroyed, kPortalHoldsForTheWindow, {} },
    { "PortalWithoutWindow", kGranting, false, "", Ending::released, kPortalHoldsForNoWindow, {} },
    // A portal that names the request after a token of its own, and one
    // older still that puts it anywhere: let go where the portal said.
    { "PortalOnItsOwnToken", kGrantingOnItsOwnToken, false, "", Ending::released, kPortalHoldsForNoWindow, {} },
    { "PortalOfOldElsewhere", kGrantingElsewhere, false, "", Ending::released, kPortalHoldsForNoWindow, {} },
    { "GnomeWhereNoPortal", kNoPortal, true, "x11:3a00007", Ending::destroyed, {}, kGnomeHoldsForTheWindow },
    { "GnomeWhereThePortalCannotInhibit", kWithoutInhibit, true, "", Ending::released, {}, kGnomeHoldsForNoWindow },
    // The portal answers the call with its request at once and the
    // backend's verdict after: a refusal (the GTK backend outside GNOME),
    // a cancel, or none at all.
    { "GnomeWhereThePortalRefuses", kRefusing, true, "x11:3a00007", Ending::destroyed, {},
      kGnomeHoldsForTheWindow },
    { "GnomeWhereThePortalCancels", kCancelling, true, "", Ending::released, {}, kGnomeHoldsForNoWindow },
    { "GnomeWhereThePortalGivesNoVerdict", kWithoutVerdict, true, "x11:3a00007", Ending::destroyed, {},
      kGnomeHoldsForTheWindow, kPortalGivenUpOn },
    { "GnomeWhereThePortalNeverAnswers", kNeverAnswering, true, "", Ending::released, {}, kGnomeHoldsForNoWindow,
      kPortalGivenUpOn },
};

class LogoutInhibitorOnDesktop : public LogoutInhibitorTest, public ::testing::WithParamInterface<Desktop>
{
};

TEST_P(LogoutInhibitorOnDesktop, HoldsWhileItLivesAndLetsGoExplicitlyAfter)
{
    const Desktop& desktop = GetParam();
    ASSERT_NO_FATAL_FAILURE(startDesktop(desktop.portal, desktop.gnomeSession));
    LogoutInhibitor::Notice notice(kProgram);
    StderrCapture said(scratch("stderr"));

    const auto before = openDescriptors();
    std::optional<LogoutInhibitor> inhibitor;
    inhibitor.emplace(kWho, desktop.window, kWhy, notice, desktop.waits);

    EXPECT_TRUE(inhibitor->isHeld());
    // Both services drop what a caller holds once it leaves the bus.
    EXPECT_EQ(portal("Inhibitions"), desktop.portalHolds);
    EXPECT_EQ(gnomeSession("Inhibitions"), desktop.gnomeHolds);

    if (desktop.ending == Ending::released)
    {
        inhibitor->release();
        EXPECT_FALSE(inhibitor->isHeld());
        EXPECT_EQ(added(before, openDescriptors()), std::set<int> {}) << "the bus connection stayed open";
    }
    inhibitor.reset();

    EXPECT_EQ(portal("Inhibitions"), Inhibitions {});
    EXPECT_EQ(gnomeSession("Inhibitions"), Inhibitions {});
    // Let go once, by the service it was held by, before the connection
    // closed.
    EXPECT_EQ(portal("Released"), desktop.portalHolds);
    EXPECT_EQ(gnomeSession("Released"), desktop.gnomeHolds);
    EXPECT_EQ(added(before, openDescriptors()), std::set<int> {}) << "the bus connection stayed open";
    EXPECT_EQ(said.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, LogoutInhibitorOnDesktop, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<Desktop>& desktop) {
                             return std::string(desktop.param.name);
                         });

struct Unavailable
{
    const char* name;
    enum class SessionBus { missing, running, hung } sessionBus;
    const char* portal;
    LogoutWaits waits {};
    // Parts of the reason the user is given.
    std::vector<const char*> reason;
};

const Unavailable kUnavailable[] = {
    { "NoSessionBus", Unavailable::SessionBus::missing, kNoPortal, {},
      { "no session bus", "No such file or directory" } },
    { "NeitherPortalNorGnome", Unavailable::SessionBus::running, kNoPortal, {}, { kPortal, kGnomeSession } },
    { "HungBus", Unavailable::SessionBus::hung, kNoPortal, kBusGivenUpOn,
      { "the session bus did not answer in time" } },
    { "RefusingPortalAndNoGnome", Unavailable::SessionBus::running, kRefusing, {},
      { "the desktop portal refused it (response 2)", kGnomeSession } },
    { "PortalWithoutVerdictAndNoGnome", Unavailable::SessionBus::running, kWithoutVerdict, kPortalGivenUpOn,
      { "the desktop portal did not answer in time", kGnomeSession } },
    { "PortalNeverAnsweringAndNoGnome", Unavailable::SessionBus::running, kNeverAnswering, kPortalGivenUpOn,
      { "the desktop portal did not answer in time", kGnomeSession } },
};

void PrintTo(const Unavailable& unavailable, std::ostream* out)
{
    *out << unavailable.name;
}

class LogoutInhibitorUnavailable : public LogoutInhibitorTest, public ::testing::WithParamInterface<Unavailable>
{
};

TEST_P(LogoutInhibitorUnavailable, HoldsNothingAndSaysSoOnce)
{
    const Unavailable& unavailable = GetParam();
    switch (unavailable.sessionBus)
    {
    case Unavailable::SessionBus::missing:
        m_bus.pointNowhere();
        break;
    case Unavailable::SessionBus::running:
        ASSERT_NO_FATAL_FAILURE(startDesktop(unavailable.portal, false));
        break;
    case Unavailable::SessionBus::hung:
        ASSERT_NO_FATAL_FAILURE(m_bus.startHung());
        break;
    }
    LogoutInhibitor::Notice notice(kProgram);
    StderrCapture said(scratch("stderr"));

    const auto before = openDescriptors();
    {
        LogoutInhibitor first(kWho, "x11:3a00007", kWhy, notice, unavailable.waits);
        EXPECT_FALSE(first.isHeld());
        first.release();
    }
    LogoutInhibitor second(kWho, "", kWhy, notice, unavailable.waits);
    EXPECT_FALSE(second.isHeld());
    EXPECT_EQ(added(before, openDescriptors()), std::set<int> {});
    EXPECT_EQ(portal("Inhibitions"), Inhibitions {});

    const std::string text = said.text();
    const std::string start =
        std::string(kProgram) + ": cannot keep the desktop from logging out during the update: ";
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    for (const char* part : unavailable.reason)
        EXPECT_NE(text.find(part, start.size()), std::string::npos) << part << " in " << text;
    EXPECT_EQ(lineCount(text), 1u) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, LogoutInhibitorUnavailable, ::testing::ValuesIn(kUnavailable),
                         [](const ::testing::TestParamInfo<Unavailable>& unavailable) {
                             return std::string(unavailable.param.name);
                         });

struct Session
{
    const char* name;
    SessionEnvironment environment;
    bool desktop;
};

void PrintTo(const Session& session, std::ostream* out)
{
    *out << session.name;
}

const Session kSessions[] = {
    { "SshOrTextConsole", { "tty", "", "" }, false },
    { "NoSessionType", { "", "", "" }, false },
    { "UnspecifiedSession", { "unspecified", "", "" }, false },
    { "X11", { "x11", ":0", "" }, true },
    { "Wayland", { "wayland", "", "wayland-0" }, true },
    { "DisplayWithoutSessionType", { "", ":0", "" }, true },
    { "WaylandDisplayWithoutSessionType", { "", "", "wayland-0" }, true },
    { "XStartedFromATextConsole", { "tty", ":0", "" }, true },
    { "GraphicalSessionWithoutDisplayVariables", { "wayland", "", "" }, true },
};

class DesktopSession : public ::testing::TestWithParam<Session>
{
};

TEST_P(DesktopSession, IsOneWithADisplayOrOfAGraphicalType)
{
    EXPECT_EQ(hasDesktopSession(GetParam().environment), GetParam().desktop);
}

INSTANTIATE_TEST_SUITE_P(Sessions, DesktopSession, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<Session>& session) {
                             return std::string(session.param.name);
                         });

// The locks the updater takes while it writes, as a face takes them: what
// they say goes to a sink of the test's own, and logind's bus is one that
// does not exist, as only the logout lock is looked at here.
struct TakenLocks
{
    const char* name;
    SessionEnvironment session;
    enum class SessionBus { desktop, missing } sessionBus;
    // Held by the portal, which is the first asked.
    bool held;
};

void PrintTo(const TakenLocks& locks, std::ostream* out)
{
    *out << locks.name;
}

const TakenLocks kTakenLocks[] = {
    // Nothing to log out of, and asking would start a portal that cannot
    // start: neither service is asked, the bus not reached, nothing said.
    { "NoDesktopAsksNeitherService", { "tty", "", "" }, TakenLocks::SessionBus::desktop, false },
    { "NoDesktopReachesNoBus", { "", "", "" }, TakenLocks::SessionBus::missing, false },
    { "DesktopIsAsked", { "", ":0", "" }, TakenLocks::SessionBus::desktop, true },
};

class SystemLocksInSession : public LogoutInhibitorTest, public ::testing::WithParamInterface<TakenLocks>
{
protected:
    void TearDown() override { setLockNoticeSink({}); }

    PrivateBus m_systemBus { m_scratch.path(), "DBUS_SYSTEM_BUS_ADDRESS" };
};

TEST_P(SystemLocksInSession, AskForLogoutToBeHeldOffOnlyOnADesktop)
{
    const TakenLocks& row = GetParam();
    m_systemBus.pointNowhere();
    if (row.sessionBus == TakenLocks::SessionBus::desktop)
    {
        ASSERT_NO_FATAL_FAILURE(startDesktop(kGranting, true));
    }
    else
        m_bus.pointNowhere();
    std::mutex told;
    std::vector<std::string> logoutNotices;
    setLockNoticeSink([&](LockNotice notice, const std::string& reason) {
        const std::lock_guard<std::mutex> lock(told);
        if (notice == LockNotice::noLogoutLock)
            logoutNotices.push_back(reason);
    });

    SystemTransferLocks locks(row.session);
    std::shared_ptr<void> held = locks.hold("x11:3a00007");

    // As the desktop shows it to whoever tries to log out meanwhile.
    const Inhibitions updating { { "x11:3a00007", "", 0, "Updating the QMX-T4 controller's firmware", kAllHeldOff } };
    EXPECT_EQ(portal("Inhibitions"), row.held ? updating : Inhibitions {});
    EXPECT_EQ(asked(kPortal, kPortalPath), row.held ? 1u : 0u);
    EXPECT_EQ(asked(kGnomeSession, kGnomeSessionPath), 0u);
    held.reset();
    EXPECT_EQ(portal("Inhibitions"), Inhibitions {});
    const std::lock_guard<std::mutex> lock(told);
    EXPECT_EQ(logoutNotices, std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(Sessions, SystemLocksInSession, ::testing::ValuesIn(kTakenLocks),
                         [](const ::testing::TestParamInfo<TakenLocks>& locks) {
                             return std::string(locks.param.name);
                         });
}
