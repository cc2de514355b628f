// How a file dialog that is a program of its own (kdialog, zenity) ends, as
// the window learns it: the path it printed, a cancel, or a failure of the
// program, after which the window opens the next chooser instead of taking
// it for a cancel. Each case is a small shell script playing the dialog.
// Also where it runs (out of the terminal's reach, its signals as a program
// expects them), how it is ended when the window goes, and the command
// lines the window starts.

#include "DialogProgram.h"
#include "ScratchFolder.h"
#include "UpdateFileChooser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using Outcome = DialogProgram::Outcome;

struct EndCase
{
    const char* name;
    const char* script;
    Outcome outcome;
    const char* file;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

const char* spelled(Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::chosen: return "chosen";
        case Outcome::cancelled: return "cancelled";
        case Outcome::failed: return "failed";
    }
    return "?";
}

struct Ended
{
    Outcome outcome;
    juce::File file;
};

// Runs the script as the dialog, on the message loop, until it is told.
std::optional<Ended> endOf(const std::string& script)
{
    std::optional<Ended> told;
    auto dialog = DialogProgram::start({ "sh", "-c", script }, { "QMX_TEST_DIALOG=1" },
                                       [&told](Outcome outcome, const juce::File& file) {
                                           told = Ended { outcome, file };
                                       });
    if (dialog == nullptr)
        return told;
    // The script ends at once; the limit only turns a program that is never
    // seen to end into a failure.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!told && std::chrono::steady_clock::now() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return told;
}

class DialogProgramEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(DialogProgramEnd, ToldOnceAsTheProgramEnded)
{
    const EndCase& c = GetParam();
    const auto ended = endOf(c.script);
    ASSERT_TRUE(ended.has_value()) << "never told";
    EXPECT_STREQ(spelled(ended->outcome), spelled(c.outcome));
    EXPECT_EQ(ended->file.getFullPathName().toStdString(), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogProgramEnd,
    ::testing::Values(
        EndCase { "PathPrinted", "echo '/home/dj/Downloads/QMX-T4_UP.upd'", Outcome::chosen,
                  "/home/dj/Downloads/QMX-T4_UP.upd" },
        EndCase { "PathWithSpacesAndMoreLines", "printf '/home/dj/Down loads/QMX-T4_UP.UPD\\nmore\\n'",
                  Outcome::chosen, "/home/dj/Down loads/QMX-T4_UP.UPD" },
        EndCase { "CancelledWithStatusOne", "exit 1", Outcome::cancelled, "" },
        EndCase { "NothingPrinted", "exit 0", Outcome::cancelled, "" },
        EndCase { "RelativePathPrinted", "echo QMX-T4_UP.upd", Outcome::cancelled, "" },
        EndCase { "PathPrintedThenCancelled", "echo /tmp/QMX-T4_UP.upd; exit 1", Outcome::cancelled, "" },
        EndCase { "StatusOfItsOwnErrors", "echo /tmp/QMX-T4_UP.upd; exit 255", Outcome::failed, "" },
        EndCase { "CouldNotShow", "echo 'cannot connect to the display' >&2; exit 3", Outcome::failed, "" },
        EndCase { "Crashed", "kill -SEGV $$", Outcome::failed, "" },
        EndCase { "EnvironmentGiven", "[ \"$QMX_TEST_DIALOG\" = 1 ] && echo /tmp/a.upd || exit 4",
                  Outcome::chosen, "/tmp/a.upd" }),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

TEST(DialogProgramStart, ProgramNotFoundIsNoDialog)
{
    auto dialog = DialogProgram::start({ "qmx-no-such-dialog-program" }, {}, [](Outcome, const juce::File&) {});
    EXPECT_EQ(dialog, nullptr);
}
// What the dialog program was started with, from its /proc status, which
// it copies into a file of the test's.
struct Surroundings
{
    pid_t pid = 0;
    pid_t processGroup = 0;
    std::uint64_t ignored = 0;
    std::uint64_t blocked = 0;
};

// The last of a "Name:\t..." line's values: this namespace's own.
std::string lastValue(const std::string& status, const std::string& name)
{
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return line.substr(line.find_last_of(" \t") + 1);
    return {};
}

std::optional<Surroundings> surroundingsIn(const juce::File& report)
{
    std::ifstream in(report.getFullPathName().toStdString());
    std::stringstream status;
    status << in.rdbuf();
    const std::string pid = lastValue(status.str(), "NSpid");
    const std::string group = lastValue(status.str(), "NSpgid");
    const std::string ignored = lastValue(status.str(), "SigIgn");
    const std::string blocked = lastValue(status.str(), "SigBlk");
    if (pid.empty() || group.empty() || ignored.empty() || blocked.empty())
        return std::nullopt;
    return Surroundings { static_cast<pid_t>(std::stol(pid)), static_cast<pid_t>(std::stol(group)),
                          std::stoull(ignored, nullptr, 16), std::stoull(blocked, nullptr, 16) };
}

bool has(std::uint64_t signalSet, int number) { return (signalSet >> (number - 1) & 1u) != 0; }

// The updater ignores SIGPIPE, and a thread of its may block signals; its
// terminal sends Ctrl-C to the process group in front. None of it may reach
// the dialog, which would then die of a broken pipe, never see the signal
// that ends it, or die with the updater's Ctrl-C and count as failed.
TEST(DialogProgramStart, RunsInAGroupOfItsOwnWithSignalsAtTheirDefault)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.isValid());
    const juce::File report = scratch.getChildFile("status");

    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    sigset_t blocked;
    sigset_t blockedBefore;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &blockedBefore), 0);

    std::optional<Ended> told;
    // The dialog copies its own status, not through a shell, which would
    // clear the signal mask itself.
    auto dialog = DialogProgram::start({ "cp", "/proc/self/status", report.getFullPathName().toStdString() }, {},
                                       [&told](Outcome outcome, const juce::File& file) {
                                           told = Ended { outcome, file };
                                       });
    ::pthread_sigmask(SIG_SETMASK, &blockedBefore, nullptr);
    ::sigaction(SIGPIPE, &before, nullptr);
    ASSERT_NE(dialog, nullptr);
    const pid_t started = dialog->pid();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!told && std::chrono::steady_clock::now() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    ASSERT_TRUE(told.has_value()) << "never told";

    const auto seen = surroundingsIn(report);
    ASSERT_TRUE(seen.has_value()) << "the dialog reported no status";
    EXPECT_EQ(seen->pid, started);
    EXPECT_NE(seen->processGroup, ::getpgrp()) << "the dialog runs in the updater's process group";
    EXPECT_EQ(seen->processGroup, seen->pid) << "the dialog does not lead a process group of its own";
    EXPECT_FALSE(has(seen->ignored, SIGPIPE)) << "the dialog ignores SIGPIPE";
    EXPECT_EQ(seen->blocked, 0u) << "the dialog blocks signals";
}

// Opens, and gives the descriptor of, the process pid (pidfd_open).
int openProcess(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits until the process of the descriptor has ended, for a limit that only
// turns one that never ends into a failure.
bool hasEnded(int process)
{
    pollfd ended { process, POLLIN, 0 };
    int r = 0;
    while ((r = ::poll(&ended, 1, 60'000)) < 0 && errno == EINTR)
    {
    }
    return r > 0;
}

// Kills the group, should the dialog's closing still wait for it after a
// limit far beyond the dialog's grace, so that a closing that would wait
// for ever fails instead of hanging.
class Rescue
{
public:
    explicit Rescue(pid_t group)
        : m_thread([this, group] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (! m_done.wait_for(lock, std::chrono::seconds(60), [this] { return m_over; }))
            {
                m_needed = true;
                ::kill(-group, SIGKILL);
            }
        })
    {
    }
    // Whether it had to kill.
    bool end()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_done.notify_one();
        m_thread.join();
        return m_needed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    bool m_needed = false;
    std::thread m_thread;
};

struct CloseCase
{
    const char* name;
    // Starts a program of its own, writes its process id into the fifo
    // "$QMX_TEST_READY", then waits.
    const char* script;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class DialogProgramClosed : public ::testing::TestWithParam<CloseCase>
{
};

// The window goes while the dialog is open: the dialog and what it started
// end, the dialog is reaped (not left a zombie) by the time closing returns,
// and nothing is told.
TEST_P(DialogProgramClosed, EndsWithWhatItStartedAndIsReaped)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.isValid());
    const std::string ready = scratch.getChildFile("ready").getFullPathName().toStdString();
    ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
    // Opened before the dialog, so that it is never the fifo's only end.
    const int readyEnd = ::open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readyEnd, 0);

    bool told = false;
    auto dialog = DialogProgram::start({ "sh", "-c", GetParam().script }, { "QMX_TEST_READY=" + ready },
                                       [&told](Outcome, const juce::File&) { told = true; });
    ASSERT_NE(dialog, nullptr);
    const pid_t pid = dialog->pid();

    pollfd readable { readyEnd, POLLIN, 0 };
    ASSERT_EQ(::poll(&readable, 1, 60'000), 1) << "the dialog never started its program";
    char text[32] = {};
    const ssize_t got = ::read(readyEnd, text, sizeof text - 1);
    ::close(readyEnd);
    ASSERT_GT(got, 0);
    const pid_t started = static_cast<pid_t>(std::atol(text));
    ASSERT_GT(started, 0);
    const int startedProcess = openProcess(started);
    ASSERT_GE(startedProcess, 0) << "the program the dialog started has already gone";

    Rescue rescue(pid);
    dialog.reset();
    const bool rescued = rescue.end();
    EXPECT_FALSE(rescued) << "closing the dialog waited on it without end";
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the dialog was not reaped";
    const bool startedEnded = hasEnded(startedProcess);
    EXPECT_TRUE(startedEnded) << "the program the dialog started still runs";
    if (! startedEnded)
        ::kill(started, SIGKILL);
    ::close(startedProcess);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(told);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogProgramClosed,
    ::testing::Values(
        CloseCase { "EndsWhenAsked", "sleep 100000 & echo $! > \"$QMX_TEST_READY\"; wait" },
        // Killed after its grace; so is what it started, which ignores it too.
        CloseCase { "IgnoresTheRequestToEnd",
                    "trap '' TERM; sleep 100000 & echo $! > \"$QMX_TEST_READY\"; wait" }),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.name); });

juce::StringArray updateFilePatterns()
{
    juce::StringArray patterns;
    patterns.addTokens(UpdateFileChooser::patternsForUpdateFiles(), ";", "");
    return patterns;
}

// kdialog's dialog (Qt's, or KDE's on Plasma) matches names whatever their
// case: its filter names the pattern once, in Qt's "name (patterns)" form,
// which its type list shows as it is written.
TEST(DialogCommands, KdialogIsAttachedAndFiltersAsAPersonWouldWrite)
{
    const DialogCommand command = kdialogCommand("Choose the update file", juce::File("/home/dj/Downloads"),
                                                 "Update files", updateFilePatterns(), 0x3a00007);
    const std::vector<std::string> expected { "kdialog",     "--title",           "Choose the update file",
                                              "--attach",    "60817415",          "--getopenfilename",
                                              "/home/dj/Downloads/", "Update files (*.upd)" };
    EXPECT_EQ(command.argv, expected);
    EXPECT_EQ(command.environment, std::vector<std::string> { "QT_QPA_PLATFORM=xcb" });
}

// GTK's dialog matches the patterns as written: zenity's filter keeps every
// spelling, which its type list hides behind the name.
TEST(DialogCommands, ZenityFiltersEverySpellingUnderTheName)
{
    const DialogCommand command =
        zenityCommand("Choose the update file", juce::File("/home/dj/Downloads"), "Update files", updateFilePatterns());
    ASSERT_EQ(command.argv.size(), 5u);
    EXPECT_EQ(command.argv[3], "--filename=/home/dj/Downloads/");
    const std::string filter = command.argv[4];
    EXPECT_EQ(filter.rfind("--file-filter=Update files | *.upd ", 0), 0u) << filter;
    for (const char* spelling : { "*.UPD", "*.Upd", "*.uPd" })
        EXPECT_NE(filter.find(std::string(" ") + spelling), std::string::npos) << spelling << " missing in " << filter;
}
} // namespace
