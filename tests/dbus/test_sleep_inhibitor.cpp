// The sleep lock against logind as python-dbusmock plays it with the
// template beside this file, on a system bus of the test's own. The mock
// lists a lock for as long as the descriptor it handed out stays open
// anywhere, which is what logind holds it by.

#include "SleepInhibitor.h"

#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using namespace bustest;

std::string logindTemplate() { return mockTemplate("logind_locks.py"); }

// kWho and kWhy are both handed to the inhibitor and expected back from the mock in kOurLock, so a
// change here changes both sides of the comparison.
constexpr const char* kWho = "QMX test updater";
constexpr const char* kWhy = "Updating the controller's firmware";
constexpr const char* kProgram = "qmx-test-program";
constexpr const char* kLogindName = "org.freedesktop.login1";

// One lock as the mock reports it; the fields stand in the order in which its Locks method returns
// the four strings.
struct Lock
{
    std::string what, who, why, mode;
    bool operator==(const Lock& other) const
    {
        return what == other.what && who == other.who && why == other.why && mode == other.mode;
    }
};

// googletest finds this overload through the argument's namespace and uses it to show locks in
// failure messages.
void PrintTo(const Lock& lock, std::ostream* out)
{
    *out << "{" << lock.what << ", " << lock.who << ", " << lock.why << ", " << lock.mode << "}";
}

class SleepInhibitorTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_scratch.path().empty()) << std::strerror(errno); }

    fs::path scratch(const char* name) const { return m_scratch.path() / name; }

    // A system bus of the test's own, for this process and the programs it
    // starts.
    void startBus() { m_bus.start(); }

    // logind_locks.py with its parameters, a JSON object.
    void startLogind(const std::string& parameters = "{}")
    {
        ASSERT_NO_FATAL_FAILURE(startBus());
        ASSERT_NO_FATAL_FAILURE(m_bus.startMock(logindTemplate(), kLogindName, parameters));
    }

    // The locks logind holds right now.
    std::vector<Lock> locks()
    {
        std::vector<Lock> held;
        const Message reply = m_bus.callMock(kLogindName, "/org/freedesktop/login1", "Locks");
        if (reply == nullptr)
            return held;
        EXPECT_GE(sd_bus_message_enter_container(reply.get(), 'a', "(ssss)"), 0);
        const char *what, *who, *why, *mode;
        while (sd_bus_message_read(reply.get(), "(ssss)", &what, &who, &why, &mode) > 0)
            held.push_back({ what, who, why, mode });
        return held;
    }

    ScratchFolder m_scratch;
    PrivateBus m_bus { m_scratch.path(), "DBUS_SYSTEM_BUS_ADDRESS" };
};

const std::vector<Lock> kNoLocks;
// A closed lid suspends in spite of a sleep lock unless the lid switch is
// held too.
const Lock kOurLock { "sleep:shutdown:handle-lid-switch", kWho, kWhy, "block" };

TEST_F(SleepInhibitorTest, HoldsABlockingSleepAndShutdownLockThroughOneDescriptor)
{
    ASSERT_NO_FATAL_FAILURE(startLogind());
    SleepInhibitor::Notice notice(kProgram);
    StderrCapture said(scratch("stderr"));

    // Taken after the capture is set up, so the saved copy of stderr is already in the set and
    // only the inhibitor's descriptors can be new.
    const auto before = openDescriptors();
    SleepInhibitor inhibitor(kWho, kWhy, notice);
    const auto kept = added(before, openDescriptors());

    EXPECT_TRUE(inhibitor.isHeld());
    EXPECT_EQ(locks(), std::vector<Lock> { kOurLock });
    // The bus connection is gone; only logind's descriptor stays, hidden
    // from programs started meanwhile.
    ASSERT_EQ(kept.size(), 1u);
    // F_GETFD returns the descriptor's flags, and close-on-exec is the one expected.
    EXPECT_EQ(::fcntl(*kept.begin(), F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(said.text(), "");
}

// Where logind does not let this user hold the lid switch, sleep and
// shutdown are still held, and the user hears once that the lid is not.
TEST_F(SleepInhibitorTest, RefusedTheLidSwitchHoldsSleepAndShutdownAndSaysSoOnce)
{
    ASSERT_NO_FATAL_FAILURE(startLogind(R"({"refuse_lid_switch": true})"));
    SleepInhibitor::Notice notice(kProgram);
    StderrCapture said(scratch("stderr"));
    const Lock withoutLid { "sleep:shutdown", kWho, kWhy, "block" };

    for (int transfer = 0; transfer < 2; ++transfer)
    {
        SleepInhibitor inhibitor(kWho, kWhy, notice);
        EXPECT_TRUE(inhibitor.isHeld());
        EXPECT_EQ(locks(), std::vector<Lock> { withoutLid });
    }
    EXPECT_EQ(locks(), kNoLocks);

    const std::string text = said.text();
    const std::string start =
        std::string(kProgram) + ": closing the lid may still suspend the computer during the update: ";
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_NE(text.find("Access denied to the lid switch", start.size()), std::string::npos) << text;
    EXPECT_EQ(lineCount(text), 1u) << text;
}

// One way to end a lock. It receives the optional, not the inhibitor, so that it can also destroy
// the object.
struct Ending
{
    const char* name;
    std::function<void(std::optional<SleepInhibitor>&)> end;
};

const Ending kEndings[] = {
    { "Destroyed", [](std::optional<SleepInhibitor>& inhibitor) { inhibitor.reset(); } },
    { "Released", [](std::optional<SleepInhibitor>& inhibitor) { inhibitor->release(); } },
    { "ReleasedTwice",
      [](std::optional<SleepInhibitor>& inhibitor) {
          inhibitor->release();
          // The second call finds nothing held and must change nothing.
          inhibitor->release();
      } },
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class SleepInhibitorEnding : public SleepInhibitorTest, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(SleepInhibitorEnding, LetsTheComputerSleepAgainAndLeavesOtherDescriptorsAlone)
{
    ASSERT_NO_FATAL_FAILURE(startLogind());
    SleepInhibitor::Notice notice(kProgram);

    const auto before = openDescriptors();
    std::optional<SleepInhibitor> inhibitor;
    inhibitor.emplace(kWho, kWhy, notice);
    const auto kept = added(before, openDescriptors());
    ASSERT_EQ(locks(), std::vector<Lock> { kOurLock });
    ASSERT_EQ(kept.size(), 1u);

    GetParam().end(inhibitor);

    EXPECT_EQ(locks(), kNoLocks);
    // "Destroyed" has emptied the optional; the two release cases still have an object whose
    // destructor is to run.
    if (inhibitor)
    {
        EXPECT_FALSE(inhibitor->isHeld());
        // The program reuses the freed number for a file of its own; the
        // destructor must not close that.
        const int reused = ::dup2(STDOUT_FILENO, *kept.begin());
        // dup2() returns the number asked for. Had the lock been descriptor 9, 9 is now a copy of
        // stdout, and the fcntl() below gives -1 only if the destructor closed it.
        ASSERT_EQ(reused, *kept.begin());
        inhibitor.reset();
        EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "closed a descriptor it no longer owned";
        ::close(reused);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, SleepInhibitorEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& ending) { return std::string(ending.param.name); });

TEST_F(SleepInhibitorTest, ReleasedWhileAProgramStartedMeanwhileStillRuns)
{
    ASSERT_NO_FATAL_FAILURE(startLogind());
    SleepInhibitor::Notice notice(kProgram);
    std::optional<SleepInhibitor> inhibitor;
    inhibitor.emplace(kWho, kWhy, notice);
    ASSERT_EQ(locks(), std::vector<Lock> { kOurLock });

    // cat runs until its stdin closes: until the end of this test. The
    // kernel lets posix_spawn() return before the new program has dropped
    // the descriptors it is not to inherit; it has once cat echoes.
    int input[2];
    int output[2];
    // Without O_CLOEXEC, cat would inherit the write end of its own input and never see it close.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    Child started({ "cat" }, scratch("cat.log"), { { input[0], STDIN_FILENO }, { output[1], STDOUT_FILENO } });
    ::close(input[0]);
    ::close(output[1]);
    ASSERT_TRUE(started.started());
    char echoed = 0;
    ASSERT_EQ(::write(input[1], "x", 1), 1);
    // Blocks until cat has sent the byte back, which proves that the new program is running and
    // its inherited descriptors are settled.
    ASSERT_EQ(::read(output[0], &echoed, 1), 1);
    ::close(output[0]);

    inhibitor.reset();

    // Had cat kept a copy of the lock's descriptor, the mock would still list the lock. The next
    // check shows that cat is still running, so its exit cannot be what freed it.
    EXPECT_EQ(locks(), kNoLocks);
    EXPECT_FALSE(started.hasEnded());
    ::close(input[1]);
}

// One way for the lock to be out of reach, with a fragment that the message on stderr must
// contain.
struct Unavailable
{
    const char* name;
    enum class SystemBus { missing, withoutLogind, hung } systemBus;
    // Part of the reason the user is given.
    const char* reason;
};

const Unavailable kUnavailable[] = {
    { "NoSystemBus", Unavailable::SystemBus::missing, "No such file or directory" },
    { "BusWithoutLogind", Unavailable::SystemBus::withoutLogind, kLogindName },
    // Waits out the answer limit on each of two attempts.
    { "HungBus", Unavailable::SystemBus::hung, "did not answer in time" },
};

void PrintTo(const Unavailable& unavailable, std::ostream* out)
{
    *out << unavailable.name;
}

class SleepInhibitorUnavailable : public SleepInhibitorTest, public ::testing::WithParamInterface<Unavailable>
{
};

TEST_P(SleepInhibitorUnavailable, HoldsNothingAndSaysSoOnce)
{
    switch (GetParam().systemBus)
    {
    case Unavailable::SystemBus::missing:
        m_bus.pointNowhere();
        break;
    case Unavailable::SystemBus::withoutLogind:
        ASSERT_NO_FATAL_FAILURE(startBus());
        break;
    case Unavailable::SystemBus::hung:
        ASSERT_NO_FATAL_FAILURE(m_bus.startHung());
        break;
    }
    SleepInhibitor::Notice notice(kProgram);
    StderrCapture said(scratch("stderr"));

    const auto before = openDescriptors();
    {
        SleepInhibitor first(kWho, kWhy, notice);
        EXPECT_FALSE(first.isHeld());
        first.release();
    }
    SleepInhibitor second(kWho, kWhy, notice);
    EXPECT_FALSE(second.isHeld());
    EXPECT_EQ(added(before, openDescriptors()), std::set<int> {});

    const std::string text = said.text();
    const std::string start = std::string(kProgram) + ": cannot keep the computer from sleeping during the update: ";
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_NE(text.find(GetParam().reason, start.size()), std::string::npos) << text;
    EXPECT_EQ(lineCount(text), 1u) << text;
}

// The case's name becomes the end of the test's name, where googletest takes only letters, digits
// and underscores; names added to the table must keep to that and be unique.
INSTANTIATE_TEST_SUITE_P(Cases, SleepInhibitorUnavailable, ::testing::ValuesIn(kUnavailable),
                         [](const ::testing::TestParamInfo<Unavailable>& unavailable) {
                             return std::string(unavailable.param.name);
                         });
}
