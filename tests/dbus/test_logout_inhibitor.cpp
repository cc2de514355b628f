// The logout inhibitor against the desktop portal and GNOME's session
// manager as python-dbusmock plays them with the templates beside this file,
// on a session bus of the test's own. Like the real services, the mocks drop
// an inhibition whose caller has left the bus, and count as released only
// what was let go explicitly (the portal's Request.Close, GNOME's
// Uninhibit).

#include "LogoutInhibitor.h"

#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace bustest;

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

enum class Portal
{
    absent,
    withInhibit,
    withoutInhibit // a portal with no inhibit backend
};

enum class Ending
{
    destroyed,
    released // then destroyed
};

struct Desktop
{
    const char* name;
    Portal portal;
    bool gnomeSession;
    const char* window;
    Ending ending;
    // What the portal holds, or else GNOME.
    Inhibitions portalHolds;
    Inhibitions gnomeHolds;
};

void PrintTo(const Desktop& desktop, std::ostream* out)
{
    *out << desktop.name;
}

const Desktop kDesktops[] = {
    { "PortalBeforeGnome", Portal::withInhibit, true, "x11:3a00007", Ending::destroyed,
      { { "x11:3a00007", "", 0, kWhy, kAllHeldOff } }, {} },
    { "PortalWithoutWindow", Portal::withInhibit, false, "", Ending::released, { { "", "", 0, kWhy, kAllHeldOff } },
      {} },
    { "GnomeWhereNoPortal", Portal::absent, true, "x11:3a00007", Ending::destroyed, {},
      { { "", kWho, 0x3a00007, kWhy, kAllHeldOff } } },
    { "GnomeWhereThePortalCannotInhibit", Portal::withoutInhibit, true, "", Ending::released, {},
      { { "", kWho, 0, kWhy, kAllHeldOff } } },
};

class LogoutInhibitorTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_scratch.path().empty()) << std::strerror(errno); }

    fs::path scratch(const char* name) const { return m_scratch.path() / name; }

    void startDesktop(Portal portal, bool gnomeSession)
    {
        ASSERT_NO_FATAL_FAILURE(m_bus.start());
        if (portal != Portal::absent)
        {
            ASSERT_NO_FATAL_FAILURE(m_bus.startMock(
                portalTemplate(), kPortal,
                portal == Portal::withoutInhibit ? R"({"without_inhibit": true})" : "{}"));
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

    ScratchFolder m_scratch;
    PrivateBus m_bus { m_scratch.path(), "DBUS_SESSION_BUS_ADDRESS" };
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
    inhibitor.emplace(kWho, desktop.window, kWhy, notice);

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
    enum class SessionBus { missing, withNeither, hung } sessionBus;
    // Parts of the reason the user is given.
    std::vector<const char*> reason;
};

const Unavailable kUnavailable[] = {
    { "NoSessionBus", Unavailable::SessionBus::missing, { "no session bus", "No such file or directory" } },
    { "NeitherPortalNorGnome", Unavailable::SessionBus::withNeither, { kPortal, kGnomeSession } },
    // Waits out the answer limit on each of two attempts.
    { "HungBus", Unavailable::SessionBus::hung, { "did not answer in time" } },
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
    switch (GetParam().sessionBus)
    {
    case Unavailable::SessionBus::missing:
        m_bus.pointNowhere();
        break;
    case Unavailable::SessionBus::withNeither:
        ASSERT_NO_FATAL_FAILURE(m_bus.start());
        break;
    case Unavailable::SessionBus::hung:
        ASSERT_NO_FATAL_FAILURE(m_bus.startHung());
        break;
    }
    LogoutInhibitor::Notice notice(kProgram);
    StderrCapture said(scratch("stderr"));

    const auto before = openDescriptors();
    {
        LogoutInhibitor first(kWho, "x11:3a00007", kWhy, notice);
        EXPECT_FALSE(first.isHeld());
        first.release();
    }
    LogoutInhibitor second(kWho, "", kWhy, notice);
    EXPECT_FALSE(second.isHeld());
    EXPECT_EQ(added(before, openDescriptors()), std::set<int> {});

    const std::string text = said.text();
    const std::string start =
        std::string(kProgram) + ": cannot keep the desktop from logging out during the update: ";
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    for (const char* part : GetParam().reason)
        EXPECT_NE(text.find(part, start.size()), std::string::npos) << part << " in " << text;
    EXPECT_EQ(lineCount(text), 1u) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, LogoutInhibitorUnavailable, ::testing::ValuesIn(kUnavailable),
                         [](const ::testing::TestParamInfo<Unavailable>& unavailable) {
                             return std::string(unavailable.param.name);
                         });
}
