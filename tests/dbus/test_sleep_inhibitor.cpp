// The sleep lock against logind as python-dbusmock plays it with the
// template beside this file, on a system bus of the test's own. The mock
// lists a lock for as long as the descriptor it handed out stays open
// anywhere, which is what logind holds it by.

#include "SleepInhibitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

// The tests build SleepInhibitor objects in this process and judge them from three sides: the
// locks the mock lists over D-Bus, the descriptors open in this process, and the text written to
// stderr. The fixture starts a private dbus-daemon, points DBUS_SYSTEM_BUS_ADDRESS at it, and only
// then starts the mock and opens its own connection, since both find the bus through that
// variable. One parameterized suite runs through the ways a lock can end, another through the ways
// the bus can be unusable. TearDown stops the programs and restores the variable, so no test sees
// the bus of another.
extern char** environ;

namespace
{
namespace fs = std::filesystem;

std::string fromEnvironment(const char* name, const char* otherwise)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so the default applies then too.
    return value != nullptr && *value != 0 ? value : otherwise;
}

// Debian installs python3-dbusmock for the system's interpreter, which a
// python3 found first on the search path need not be.
std::string dbusmockPython() { return fromEnvironment("QMX_DBUSMOCK_PYTHON", "/usr/bin/python3"); }
// The default is a relative path, so it depends on the working directory the tests run in; set the
// variable to run them from elsewhere.
std::string logindTemplate() { return fromEnvironment("QMX_LOGIND_TEMPLATE", "tests/dbus/logind_locks.py"); }

// kWho and kWhy are both handed to the inhibitor and expected back from the mock in kOurLock, so a
// change here changes both sides of the comparison.
constexpr const char* kWho = "QMX test updater";
constexpr const char* kWhy = "Updating the controller's firmware";
constexpr const char* kProgram = "qmx-test-program";
constexpr const char* kLogindName = "org.freedesktop.login1";

// Holds one test's bus configuration, sockets and logs, and removes them with everything else
// inside when it goes.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        const char* base = std::getenv("TMPDIR");
        // Only an absolute TMPDIR is used, as the path goes into bus addresses: "build" gives
        // /tmp/qmx-dbus-XXXXXX. mkdtemp() overwrites the six X in place, hence the writable
        // string; if it fails, the path stays empty and SetUp stops the test.
        std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/qmx-dbus-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~ScratchFolder()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A missing or empty file gives an empty string, so a failure message can quote a log that was
// never written.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program the test started, stopped and reaped when the test is done.
class Child
{
public:
    // stdin from /dev/null, stdout and stderr into the log, where a failing
    // test can show them; then each (ours, theirs) descriptor pair given.
    Child(const std::vector<std::string>& argv, const fs::path& log,
          const std::vector<std::pair<int, int>>& descriptors = {})
    {
        // The child carries these actions out in the order they are added: descriptor 1 must
        // already be the log when 2 becomes a copy of it. A copy made by dup2 does not inherit
        // close-on-exec, so of a pipe made with O_CLOEXEC the program keeps only the end given to
        // it, under its new number.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        for (const auto& [ours, theirs] : descriptors)
            posix_spawn_file_actions_adddup2(&actions, ours, theirs);

        // The pointers lead into argv's own strings, which outlive the spawn call; the null
        // pointer added last marks the end of the list.
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // Passing environ gives the child the environment as it is now, including a bus address
        // set by setenv() earlier in the test. posix_spawnp() returns an error number on failure,
        // and the pid is then not to be relied on, so it is reset to -1.
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    // Waits until the program has really ended, so whatever is torn down next is no longer in use
    // by it. A wait cut short by a signal is taken up again.
    ~Child()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }

    // A copy would signal and reap the same process a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Turns false again once hasEnded() has reaped the program.
    bool started() const { return m_pid > 0; }

    // Asks without blocking. A program found ended is reaped by this very call, after which the
    // system may give its pid to another process; forgetting the pid keeps the destructor from
    // signalling that one. Also true for a program that never started.
    bool hasEnded()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }

private:
    pid_t m_pid = -1;
};

struct CloseBus
{
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct UnrefMessage
{
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct UnrefSlot
{
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, CloseBus>;
using Message = std::unique_ptr<sd_bus_message, UnrefMessage>;
using Slot = std::unique_ptr<sd_bus_slot, UnrefSlot>;

// Frees the name and message that sd-bus may have stored in the error on each way out of a
// function; a copy would free them twice.
struct BusError
{
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error error = SD_BUS_ERROR_NULL;
};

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

// This process's open descriptors, less the one the listing itself used.
std::set<int> openDescriptors()
{
    std::set<int> listed;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        listed.insert(std::stoi(entry.path().filename().string()));
    // The iterator's own descriptor was in the listing but is closed by now, so fcntl() fails on
    // it: with 0, 1 and 2 open, the listing may give 0, 1, 2 and 3, and this second pass drops 3.
    std::set<int> open;
    for (const int fd : listed)
        if (::fcntl(fd, F_GETFD) != -1)
            open.insert(fd);
    return open;
}

// Numbers open after but not before: {0, 1, 2, 5} and {0, 1, 2, 5, 6} give {6}. A descriptor
// closed in between does not show up. std::set keeps both ranges sorted, as set_difference()
// requires.
std::set<int> added(const std::set<int>& before, const std::set<int>& after)
{
    std::set<int> difference;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(difference, difference.begin()));
    return difference;
}

// What the program writes to stderr meanwhile.
class StderrCapture
{
public:
    explicit StderrCapture(fs::path file)
        : m_file(std::move(file))
    {
        // Text buffered before the capture must go to the real stderr, not into the file.
        // Redirecting descriptor 2 itself also catches output that bypasses the C stream.
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text()
    {
        // Ends the capture: stderr is put back and flushed before the file is read, and nothing
        // written afterwards is recorded.
        restore();
        return readFile(m_file);
    }

private:
    void restore()
    {
        // Already restored; this lets the destructor run after text() without touching descriptor
        // 2 again.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }

    fs::path m_file;
    int m_saved = -1;
};

class SleepInhibitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_scratch.path().empty()) << std::strerror(errno);
        if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            m_savedAddress = address;
    }

    // Stops things in the reverse order of their start, so the test's connection and the mock are
    // gone before the daemon they talk through.
    void TearDown() override
    {
        m_peer.reset();
        m_logind.reset();
        m_bus.reset();
        if (m_savedAddress)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedAddress->c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    fs::path scratch(const char* name) const { return m_scratch.path() / name; }

    // A bus of the test's own, made the system bus for this process and the
    // programs it starts.
    void startBus()
    {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the daemon reads it. The policy lets any client own any name, which the mock
        // needs to appear as logind.
        std::ofstream(scratch("bus.conf"))
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:path="
            << scratch("bus").string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";

        int address[2];
        ASSERT_EQ(::pipe2(address, O_CLOEXEC), 0);
        // The daemon gets the pipe's write end as descriptor 3, where --print-address=3 makes it
        // write.
        m_bus.emplace(std::vector<std::string> { "dbus-daemon", "--nofork", "--print-address=3",
                                                 "--config-file=" + scratch("bus.conf").string() },
                      scratch("bus.log"), std::vector<std::pair<int, int>> { { address[1], 3 } });
        ::close(address[1]);
        // The daemon prints its address once it listens, or ends without.
        std::string line;
        char c = 0;
        // End of file comes only when no write end is left open, which is why ours is closed
        // first; otherwise a daemon that died early would leave this read waiting for good.
        while (::read(address[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(address[0]);
        // The checks come after both pipe ends are closed, since a failed assertion returns at
        // once.
        ASSERT_TRUE(m_bus->started());
        ASSERT_FALSE(line.empty()) << "dbus-daemon did not start:\n" << readFile(scratch("bus.log"));
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", line.c_str(), 1);

        // Opens a connection of the test's own, apart from any the inhibitor makes. It must follow
        // the setenv() call, because the address is taken from the variable.
        sd_bus* opened = nullptr;
        ASSERT_GE(sd_bus_open_system(&opened), 0);
        m_peer.reset(opened);
    }

    void startLogind()
    {
        // A fatal assertion leaves only the function it stands in, so each caller has to check and
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(startBus());
        m_logind.emplace(std::vector<std::string> { dbusmockPython(), "-m", "dbusmock", "--system", "--template",
                                                    logindTemplate() },
                         scratch("logind.log"));
        ASSERT_TRUE(m_logind->started());
        ASSERT_NO_FATAL_FAILURE(waitForLogind());
    }

    // The mock takes its name before it loads the template, but answers
    // nothing until it has: once the name is taken, calls find the template.
    void waitForLogind()
    {
        // Written by the signal callback through its userdata pointer. Declared before the match
        // slot, it is destroyed after it, so the callback cannot outlive it.
        bool changed = false;
        sd_bus_slot* added = nullptr;
        // Subscribing before the name is first looked up closes the gap in which the mock could
        // take it unnoticed between the question and the wait.
        ASSERT_GE(sd_bus_match_signal(
                      m_peer.get(), &added, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameOwnerChanged",
                      [](sd_bus_message*, void* userdata, sd_bus_error*) {
                          *static_cast<bool*>(userdata) = true;
                          return 0;
                      },
                      &changed),
                  0);
        const Slot match(added);

        // Python starts in well under this even on a loaded machine; the
        // limit only turns a mock that never comes up into a failure.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(50);
        while (!logindIsOnBus())
        {
            ASSERT_FALSE(m_logind->hasEnded()) << "the logind mock ended:\n" << readFile(scratch("logind.log"));
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp)
                << "the logind mock did not come up:\n" << readFile(scratch("logind.log"));
            // Works off what sd-bus has queued until a name changes owner or nothing is left.
            // After a change the name is looked up again at once; otherwise the wait lasts at most
            // 100,000 microseconds, a tenth of a second, so the mock's end and the time limit are
            // checked regularly.
            changed = false;
            while (!changed && sd_bus_process(m_peer.get(), nullptr) > 0)
            {
            }
            if (!changed)
                sd_bus_wait(m_peer.get(), 100'000);
        }
    }

    bool logindIsOnBus()
    {
        BusError error;
        sd_bus_message* replied = nullptr;
        const int result = sd_bus_call_method(m_peer.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", &error.error, &replied, "s",
                                              kLogindName);
        const Message reply(replied);
        int owned = 0;
        // A failed call counts as "not there yet"; testing the result first keeps the missing
        // reply from being read.
        return result >= 0 && sd_bus_message_read(reply.get(), "b", &owned) > 0 && owned != 0;
    }

    // The locks logind holds right now.
    std::vector<Lock> locks()
    {
        std::vector<Lock> held;
        BusError error;
        sd_bus_message* replied = nullptr;
        const int result = sd_bus_call_method(m_peer.get(), kLogindName, "/org/freedesktop/login1",
                                              "org.freedesktop.DBus.Mock", "Locks", &error.error, &replied, "");
        const Message reply(replied);
        // A fatal assertion cannot be used in a function that returns a value. The recorded
        // failure still fails a test that expects no locks, although the list returned here is
        // empty.
        EXPECT_GE(result, 0) << (error.error.message != nullptr ? error.error.message : "");
        if (result < 0)
            return held;
        EXPECT_GE(sd_bus_message_enter_container(reply.get(), 'a', "(ssss)"), 0);
        // These point into the reply and are valid only as long as it is; push_back copies them
        // into strings. The read returns 0 at the end of the array, which ends the loop.
        const char *what, *who, *why, *mode;
        while (sd_bus_message_read(reply.get(), "(ssss)", &what, &who, &why, &mode) > 0)
            held.push_back({ what, who, why, mode });
        return held;
    }

    ScratchFolder m_scratch;
    // Empty when the variable was not set at all, in which case TearDown removes it rather than
    // setting it to an empty value.
    std::optional<std::string> m_savedAddress;
    std::optional<Child> m_bus;
    std::optional<Child> m_logind;
    // Opened before a test first lists its descriptors, so it never counts as one the inhibitor
    // left open.
    Bus m_peer;
};

const std::vector<Lock> kNoLocks;
// A single lock covers both sleep and shutdown. "block" forbids them until the lock is released,
// where logind's "delay" mode would only put them off briefly.
const Lock kOurLock { "sleep:shutdown", kWho, kWhy, "block" };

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
protected:
    void TearDown() override
    {
        // The listening socket belongs to this class; the base class then restores the bus
        // address, so its TearDown must still be called.
        if (m_hungBus >= 0)
            ::close(m_hungBus);
        SleepInhibitorTest::TearDown();
    }

    // A bus that takes connections and never says a word.
    void startHungBus()
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = scratch("hung-bus").string();
        // The path and its closing zero must fit: with Linux's 108 bytes, at most 107 characters.
        // The copy below takes size() + 1 bytes for that zero.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_hungBus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_hungBus, 0);
        ASSERT_EQ(::bind(m_hungBus, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // accept() is never called. The kernel completes connections into the backlog by itself,
        // so a client gets through and then waits for an answer that does not come.
        ASSERT_EQ(::listen(m_hungBus, 8), 0);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    }

    int m_hungBus = -1;
};

TEST_P(SleepInhibitorUnavailable, HoldsNothingAndSaysSoOnce)
{
    switch (GetParam().systemBus)
    {
    case Unavailable::SystemBus::missing:
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + scratch("no-bus").string()).c_str(), 1);
        break;
    case Unavailable::SystemBus::withoutLogind:
        ASSERT_NO_FATAL_FAILURE(startBus());
        break;
    case Unavailable::SystemBus::hung:
        ASSERT_NO_FATAL_FAILURE(startHungBus());
        break;
    }
    // Shared by both inhibitors below, so that the second failure finds the message already given.
    SleepInhibitor::Notice notice(kProgram);
    StderrCapture said(scratch("stderr"));

    const auto before = openDescriptors();
    {
        SleepInhibitor first(kWho, kWhy, notice);
        EXPECT_FALSE(first.isHeld());
        // Releasing an inhibitor that holds nothing must be harmless, and so must its destruction
        // right after.
        first.release();
    }
    SleepInhibitor second(kWho, kWhy, notice);
    EXPECT_FALSE(second.isHeld());
    // Failed attempts must leave no connection or socket behind either.
    EXPECT_EQ(added(before, openDescriptors()), std::set<int> {});

    const std::string text = said.text();
    const std::string start = std::string(kProgram) + ": cannot keep the computer from sleeping during the update: ";
    // Searching backwards from position 0 can match only there, so this tests that the text begins
    // with the prefix.
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    // The search starts behind the prefix, so the reason has to stand in the part that varies. The
    // single line break checked next shows that two failed inhibitors gave one line in all.
    EXPECT_NE(text.find(GetParam().reason, start.size()), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The case's name becomes the end of the test's name, where googletest takes only letters, digits
// and underscores; names added to the table must keep to that and be unique.
INSTANTIATE_TEST_SUITE_P(Cases, SleepInhibitorUnavailable, ::testing::ValuesIn(kUnavailable),
                         [](const ::testing::TestParamInfo<Unavailable>& unavailable) {
                             return std::string(unavailable.param.name);
                         });
}
