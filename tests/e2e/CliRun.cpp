// qmx-update end to end: the real program with its real udev and hidraw
// code, the controller behind a node mocked by umockdev and answered by the
// simulated controller, no display. One row per way a run ends: from a
// script (--yes --json, every line parsed) and from a terminal (a
// pseudo-terminal that answers the question and sees the bar); a refused
// step, a pulled and a silent controller, a damaged file, no controller, a
// controller plugged in while waiting, --list, Ctrl-C during the data and
// a controller that another updater holds. Each row checks the exit status,
// what was said and what the controller received.
//
//   qmx_cli_run QMX_UPDATE ARTIFACT_DIR [ROW]
//
// Runs under umockdev-wrapper, with logind and the desktop's logout inhibitor
// mocked on buses of the run's own (see cli_test.sh). Prints an "ok:" line per row and exits non-zero when any
// row failed.
#include "MockedController.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <linux/capability.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the updater once for each selected table row and compares what it did with what the row
// expects. main hands the row to a RowRun, which writes the update file, sets up the mocked
// controller, starts a Run, acts on the program at the row's chosen moment and then checks exit
// status, texts, JSON outcome and the controller's record. Run owns the child process and a reader
// thread that gathers its output under a mutex, so the test can wait for a text while the program
// still runs. Faults and held answers are armed before the program starts, because the transfer
// could otherwise pass the point they apply to.
extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Step = SimController::Step;
using Fault = SimController::Fault;

// A shell starts programs with every signal at its default, whatever this
// runner ignores: a pipe whose reader went away ends an unguarded program.
// Without the file access override, root opens only what the file's mode
// lets it, as a user would; the bounding set keeps the program from getting
// it back when it starts.
struct ChildStart
{
    std::string outputFile;
    bool withoutFileAccessOverride = false;
};
void startsAsFromAShell(const ChildStart& start);

// qmx-update running, its output collected as it comes: through pipes, with
// no terminal on its input, or on a pseudo-terminal.
class Run
{
public:
    // How the child starts, beyond its terminal: its output into a file
    // instead (on a terminal: the terminal then has only what is written to
    // it itself, and stderr), and without root's right to open any file.
    using Start = ChildStart;

    Run(const std::string& program, const std::vector<std::string>& arguments, bool terminal,
        const std::vector<std::string>& environment, const Start& start = {})
    {
        std::vector<std::string> words { program };
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
                variables.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        if (terminal)
        {
            int master = -1;
            m_pid = ::forkpty(&master, nullptr, nullptr, nullptr);
            if (m_pid == 0)
            {
                startsAsFromAShell(start);
                if (! start.outputFile.empty())
                {
                    const int file = ::open(start.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    ::dup2(file, 1);
                }
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            m_in = master;
            m_out = master;
        }
        else
        {
            int out[2], err[2];
            if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
                fail("no pipes");
            m_pid = ::fork();
            if (m_pid == 0)
            {
                startsAsFromAShell(start);
                // As from a script, a service or cron: no terminal at all.
                ::setsid();
                const int nothing = ::open("/dev/null", O_RDONLY);
                ::dup2(nothing, 0);
                ::dup2(out[1], 1);
                ::dup2(err[1], 2);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            ::close(out[1]);
            ::close(err[1]);
            m_out = out[0];
            m_err = err[0];
        }
        if (m_pid < 0)
            fail("cannot start " + program);
        m_reader = std::thread([this] { collect(); });
    }

    // Ends a program that is still running, for example when a check threw halfway through a row.
    // The descriptors are closed only after the reader is joined, because it polls them until
    // then. m_in is not closed separately: on a terminal it is the same descriptor as m_out, and
    // with pipes it is -1.
    ~Run()
    {
        if (! ended())
            ::kill(m_pid, SIGKILL);
        waitExit(10000);
        if (m_reader.joinable())
            m_reader.join();
        for (const int fd : { m_out, m_err })
            if (fd >= 0)
                ::close(fd);
    }

    void type(const std::string& text) { (void) ::write(m_in, text.data(), text.size()); }

    // Its output's reader goes away (a pipe's reader that exits, as
    // "| head -n 2" does), or, on a terminal, the terminal is closed (its
    // window shut, an ssh link dropped): what it said so far is kept.
    void closeOutput()
    {
        m_closeOutput = true;
        if (! waitFor([this] { return m_outputClosed.load(); }, 10000))
            fail("the output could not be closed");
    }
    void signal(int number) { ::kill(m_pid, number); }
    // Whether the program is stopped (SIGSTOP has taken effect).
    bool stopped() const
    {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), {});
        const auto name = line.rfind(')');
        return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'T';
    }

    // Searches everything collected since the start, not just what is new, so a text that came
    // before the call counts as well.
    bool said(const std::string& text, int timeoutMs)
    {
        return waitFor([&] { return output().find(text) != std::string::npos; }, timeoutMs);
    }

    // Once it has ended, everything it said has been read.
    bool waitExit(int timeoutMs)
    {
        // On a timeout the reader is left running, so output() and errors() may still grow after a
        // false result.
        if (! waitFor([this] { return ended(); }, timeoutMs))
            return false;
        // waitExit may be called more than once, by the row and then by the destructor, and a
        // thread can be joined only once.
        if (m_reader.joinable())
            m_reader.join();
        return true;
    }
    // Stays -1 until ended() has seen the process end, so it means something only after waitExit
    // returned true.
    int exitStatus() const { return m_status; }

    // Returns a copy made under the lock, because the reader may append, and so move the text in
    // memory, at any moment.
    std::string output() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_collected[0];
    }
    std::string errors() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A terminal merges both streams, so there the error text has to be looked for in the one
        // collected text.
        return m_err >= 0 ? m_collected[1] : m_collected[0];
    }

private:
    // Asks without blocking and keeps the answer. The check of m_status comes first because a
    // process can be reaped only once; a second waitpid would fail and say nothing about it.
    bool ended()
    {
        if (m_status < 0)
        {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return m_status >= 0;
    }

    void collect()
    {
        std::vector<pollfd> fds { { m_out, POLLIN, 0 } };
        if (m_err >= 0)
            fds.push_back({ m_err, POLLIN, 0 });
        int open = static_cast<int>(fds.size());
        while (open > 0)
        {
            if (m_closeOutput && ! m_outputClosed)
            {
                ::close(m_out);
                m_out = -1;
                if (m_in >= 0)
                    m_in = -1;
                fds[0].fd = -1;
                --open;
                m_outputClosed = true;
                continue;
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0)
            {
                if (m_status >= 0 && m_in >= 0)
                    break; // a terminal stays open after its program ends
                continue;
            }
            for (size_t i = 0; i < fds.size(); ++i)
            {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t count = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (count <= 0)
                {
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_collected[i].append(buffer, static_cast<size_t>(count));
            }
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::atomic<int> m_status { -1 };
    std::atomic<bool> m_closeOutput { false };
    std::atomic<bool> m_outputClosed { false };
    // Guards m_collected, which the reader appends to while the test thread copies from it.
    mutable std::mutex m_mutex;
    std::string m_collected[2];
    std::thread m_reader;
};

void startsAsFromAShell(const ChildStart& start)
{
    for (const int signal : { SIGPIPE, SIGINT, SIGHUP, SIGTERM })
        ::signal(signal, SIG_DFL);
    if (start.withoutFileAccessOverride)
        for (const int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
            ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}

// terminal: on a terminal that is not asked (--yes). At the question:
// terminalYes and terminalNo answer, terminalEndOfInput types Ctrl-D,
// terminalClosed closes the terminal.
enum class Input { none, terminal, terminalYes, terminalNo, terminalEndOfInput, terminalClosed };
enum class Meanwhile
{
    nothing,
    pull,
    interruptInData,
    ctrlCTwiceInData,
    hangUpInData,
    outputClosedInData,
    // Stopped (SIGSTOP, which nothing can refuse) while the controller holds
    // back its answer to a block start, answered while stopped, continued
    // once the step's limit has passed.
    stoppedAtBlockStart,
    anotherUpdaterHolds,
    plugLate,
    // Enter typed while it waits for the controller, which is plugged in
    // once the terminal has taken the key: the question still waits.
    enterTypedAheadThenPlug,
    sleepLockChecked,
    // The same with GNOME's session manager on the session bus, and no portal.
    gnomeSessionLockChecked
};

struct Row
{
    const char* name;
    std::vector<std::string> arguments; // "FILE" stands for the update file
    Input input;
    bool controller;
    bool damagedFile;
    Step faultStep;
    int faultOccurrence; // -1: none
    Fault fault;
    Meanwhile meanwhile;
    int exitStatus;
    Record record;
    std::vector<std::string> output;  // each said on the output
    std::vector<std::string> errors;  // each said on the error stream
    // For --json: the fields of the "result" event (numbers as text).
    std::vector<std::pair<std::string, std::string>> outcome {};
    int replyLimitMs = 0; // 0: the program's own
    // "NAME=value" entries set for the program (its languages, say).
    std::vector<std::string> environment {};
    // Said nowhere: on the terminal, the output or the error stream.
    std::vector<std::string> nowhere {};
    // On a terminal, stdout goes into a file: what the file must hold.
    std::vector<std::string> inOutputFile {};
    // The controller's node may not be opened by this user.
    bool noPermission = false;
    // The question's answers as this row's language writes them.
    const char* prompt = "[y/N] ";
    const char* yes = "y";
    // Said only on a line of its own, never inside the drawn bar.
    const char* onItsOwnLine = nullptr;
};

// A system bus where nobody listens: logind cannot be reached.
const char* const kNoSystemBus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket";
// Where the user is, as logind would say (the test machine's own say
// nothing fixed).
const char* const kAtTheMachine = "QMX_UPDATE_LOCAL_SESSION=at-the-machine";
const char* const kAway = "QMX_UPDATE_LOCAL_SESSION=away";
// The user's languages, most preferred first, as gettext reads them.
const std::vector<std::string> kJapaneseUser { "LANG=en_US.UTF-8", "LANGUAGE=ja:en" };

const Row kRows[] = {
    { "script-complete", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::sleepLockChecked, 0, Record::everything, {}, {}, { { "outcome", "complete" }, { "exit", "0" } } },
    { "script-complete-gnome-session", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, -1,
      Fault::none, Meanwhile::gnomeSessionLockChecked, 0, Record::everything, {}, {},
      { { "outcome", "complete" }, { "exit", "0" } } },
    { "terminal-confirmed", { "FILE" }, Input::terminalYes, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 0, Record::everything,
      { "Controller: QMX-T4 in update mode (firmware 1.01)", "from firmware 1.01 to 1.23", "[y/N]", "\rUpdating [",
        "100%", "Update complete: the controller has firmware 1.23." },
      {} },
    { "terminal-declined", { "FILE" }, Input::terminalNo, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 1, Record::nothing, { "[y/N]", "Not updated." }, {} },
    // Ctrl-D on a live terminal is a no; a terminal that goes away while the
    // question waits is a hang-up, which quits as Ctrl-C does.
    { "end-of-input-at-the-question", { "FILE" }, Input::terminalEndOfInput, true, false, Step::data, -1,
      Fault::none, Meanwhile::nothing, 1, Record::nothing, { "[y/N]", "Not updated." }, {} },
    { "terminal-closed-at-the-question", { "FILE" }, Input::terminalClosed, true, false, Step::data, -1,
      Fault::none, Meanwhile::nothing, 130, Record::nothing, {}, {} },
    // An Enter typed before the question is no answer to it.
    { "enter-typed-ahead-is-no-answer", { "--wait", "30", "FILE" }, Input::terminalYes, false, false, Step::data,
      -1, Fault::none, Meanwhile::enterTypedAheadThenPlug, 0, Record::everything, { "[y/N]", "Update complete" },
      {}, {}, 0, {}, { "Not updated." } },
    { "no-terminal-without-yes", { "FILE" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 2, Record::nothing, {}, { "qmx-update: not updated: nobody is at a terminal to confirm; confirm with --yes" } },
    // Block 3's second data message is the fifth data message that is not
    // the last of its block.
    { "refused-step", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, 4, Fault::wrongCode,
      Meanwhile::nothing, 1, Record::upToFaultThenFinish, {}, {},
      { { "outcome", "failed" }, { "exit", "1" }, { "step", "data" }, { "cause", "answer" }, { "block", "3" },
        { "message", "2" }, { "code", "238" },
        { "text", "update failed: the controller answered 0xEE to data message 2 of block 3. Run the update again "
                  "before using the controller." } } },
    { "pulled-controller", { "--yes", "FILE" }, Input::none, true, false, Step::data, 2, Fault::removal,
      Meanwhile::pull, 1, Record::upToFault, {},
      { "qmx-update: update failed: the controller was unplugged, or another plugged in, at data message" } },
    { "silent-controller", { "--yes", "FILE" }, Input::none, true, false, Step::blockTable, 0, Fault::noAnswer,
      Meanwhile::nothing, 1, Record::upToFault, {},
      { "qmx-update: update failed: the controller did not answer the block table within 700 ms" }, {}, 700 },
    { "damaged-file", { "--yes", "FILE" }, Input::none, true, true, Step::data, -1, Fault::none, Meanwhile::nothing,
      2, Record::nothing, {}, { "qmx-update: the update file is damaged" } },
    { "no-controller", { "--yes", "FILE" }, Input::none, false, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 3, Record::nothing, {}, { "qmx-update: no QMX-T4 in update mode is connected" } },
    { "plugged-while-waiting", { "--yes", "--wait", "30", "FILE" }, Input::none, false, false, Step::data, -1,
      Fault::none, Meanwhile::plugLate, 0, Record::everything, { "Waiting for the QMX-T4", "Update complete" }, {} },
    { "list", { "--list" }, Input::none, true, false, Step::data, -1, Fault::none, Meanwhile::nothing, 0,
      Record::nothing, { "QMX-T4 in update mode (firmware 1.01)" }, {} },
    { "list-json", { "--list", "--json" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 0, Record::nothing,
      { "{\"event\":\"controller\",\"node\":\"/dev/hidraw0\",\"usb\":\"", "\"version\":\"1.01\",\"openable\":true" },
      {}, { { "outcome", "listed" }, { "count", "1" } } },
    { "list-json-held", { "--list", "--json" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::anotherUpdaterHolds, 0, Record::nothing,
      { "\"node\":\"/dev/hidraw0\"", "\"openable\":false,\"problem\":\"in-use\"" }, {},
      { { "outcome", "listed" }, { "count", "1" } } },
    { "list-empty", { "--list" }, Input::none, false, false, Step::data, -1, Fault::none, Meanwhile::nothing, 0,
      Record::nothing, { "No QMX-T4 in update mode is connected." }, {} },
    // The data step is woken and fails; the finish phase goes out and, with
    // the program quitting, is not waited for beyond its limit.
    { "interrupted-during-data", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, -1,
      Fault::none, Meanwhile::interruptInData, 130, Record::nothing, {}, {},
      { { "outcome", "interrupted" }, { "exit", "130" }, { "step", "data" }, { "cause", "stopped" } }, 700 },
    // Ctrl-C on the terminal is answered at once, while the finish message
    // waits out its limit; a second one says so again and changes nothing.
    { "ctrl-c-twice-on-a-terminal", { "--yes", "FILE" }, Input::terminal, true, false, Step::data, -1, Fault::none,
      Meanwhile::ctrlCTwiceInData, 130, Record::nothing, { "update interrupted" }, {}, {}, 3000 },
    // Neither a closed terminal nor a reader that went away stops a
    // transfer that has started: every block is written.
    { "terminal-closed-during-data", { "--yes", "FILE" }, Input::terminal, true, false, Step::data, -1, Fault::none,
      Meanwhile::hangUpInData, 0, Record::everything, {}, {} },
    { "output-closed-during-data", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, -1,
      Fault::none, Meanwhile::outputClosedInData, 0, Record::everything, {}, {} },
    // With nobody reading the output any more (| head), a failure is still
    // said on the error stream.
    { "output-closed-then-failed", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, 5,
      Fault::wrongCode, Meanwhile::outputClosedInData, 1, Record::upToFaultThenFinish, {},
      { "qmx-update: update failed: the controller answered 0xEE to data message" } },
    // The answer that came while the whole program was stopped is read
    // before the limit is judged.
    { "stopped-and-continued", { "--yes", "FILE" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::stoppedAtBlockStart, 0, Record::everything, {}, {}, {}, 700 },
    // Exit 4 says which: in use (and that --wait waits for it), or no
    // permission (and what grants it); nothing promises more.
    { "held-by-another-updater", { "--yes", "FILE" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::anotherUpdaterHolds, 4, Record::nothing, {},
      { "qmx-update: another updater is using the controller (/dev/hidraw0); with --wait SECONDS this program waits "
        "until it lets go" },
      {}, 0, {}, { "taken here" } },
    { "held-by-another-updater-json", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, -1,
      Fault::none, Meanwhile::anotherUpdaterHolds, 4, Record::nothing, {}, {},
      { { "outcome", "controller-unusable" }, { "reason", "in-use" }, { "node", "/dev/hidraw0" } } },
    { "no-permission", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 4, Record::nothing, {},
      { "qmx-update: no permission to open the controller (/dev/hidraw0): install the udev rule 70-qmx-t4.rules" },
      { { "outcome", "controller-unusable" }, { "reason", "permission" }, { "node", "/dev/hidraw0" } }, 0,
      { kAtTheMachine }, { "then takes" }, {}, true },
    // Over ssh the rule is there but cannot let the user in: the words say
    // what can instead, and scripts can tell.
    { "no-permission-away", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 4, Record::nothing, {},
      { "qmx-update: no permission to open the controller (/dev/hidraw0): the udev rule grants it only to the user "
        "at this computer's own screen and keyboard" },
      { { "outcome", "controller-unusable" }, { "reason", "permission-no-local-session" },
        { "node", "/dev/hidraw0" } },
      0, { kAway }, { "install the udev rule" }, {}, true },
    { "list-no-permission-away", { "--list", "--json" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 0, Record::nothing,
      { "\"openable\":false,\"problem\":\"permission-no-local-session\"", "only to the user at this computer" }, {},
      { { "outcome", "listed" }, { "count", "1" } }, 0, { kAway }, {}, {}, true },
    // The node and what can be done with it, joined as French writes it.
    { "list-in-french", { "--list", "--language", "fr" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 0, Record::nothing, { "(firmware 1.01) /dev/hidraw0 : il peut \xC3\xAA" "tre ouvert" }, {} },
    { "usage", {}, Input::none, false, false, Step::data, -1, Fault::none, Meanwhile::nothing, 2, Record::nothing,
      {}, { "qmx-update: no update file given", "Usage: qmx-update" } },
    // Every --json run ends with one result, the help's and the version's too.
    { "help-json", { "--json", "--help" }, Input::none, false, false, Step::data, -1, Fault::none, Meanwhile::nothing,
      0, Record::nothing, { "Usage: qmx-update" }, {}, { { "outcome", "help" } } },
    { "version-json", { "--version", "--json" }, Input::none, false, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 0, Record::nothing, {}, {}, { { "outcome", "version" }, { "version", "0.0.0.1" } } },
    { "usage-json", { "--json", "--force", "FILE" }, Input::none, false, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 2, Record::nothing, {}, { "qmx-update: unknown option --force" },
      { { "outcome", "usage" }, { "problem", "unknown-option" } } },
    // A script without --yes learns it at once, not after its --wait.
    { "no-terminal-before-waiting", { "--wait", "60", "FILE" }, Input::none, false, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 2, Record::nothing, {}, { "qmx-update: not updated: nobody is at a terminal" } },
    { "no-terminal-without-yes-json", { "--json", "FILE" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 2, Record::nothing, {}, {}, { { "outcome", "no-terminal" } } },
    { "damaged-file-json", { "--yes", "--json", "FILE" }, Input::none, true, true, Step::data, -1, Fault::none,
      Meanwhile::nothing, 2, Record::nothing, {}, { "qmx-update: the update file is damaged" },
      { { "outcome", "file-damaged" } } },
    { "no-controller-json", { "--yes", "--json", "FILE" }, Input::none, false, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 3, Record::nothing, {}, {}, { { "outcome", "no-controller" } } },
    { "silent-controller-json", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::blockTable, 0,
      Fault::noAnswer, Meanwhile::nothing, 1, Record::upToFault, {}, {},
      { { "outcome", "failed" }, { "step", "block-table" }, { "cause", "time-limit" }, { "limit_ms", "700" } }, 700 },
    // The question goes to the terminal, also when stdout is redirected:
    // the file gets the run's lines, never the question.
    { "question-on-the-terminal-output-in-a-file", { "FILE" }, Input::terminalYes, true, false, Step::data, -1,
      Fault::none, Meanwhile::nothing, 0, Record::everything, { "from firmware 1.01 to 1.23", "[y/N]" }, {}, {}, 0,
      {}, {}, { "Update file: ", "Updating: 100%", "Update complete: the controller has firmware 1.23." } },
    { "json-on-a-terminal-asks-there", { "--json", "FILE" }, Input::terminalYes, true, false, Step::data, -1,
      Fault::none, Meanwhile::nothing, 0, Record::everything, { "from firmware 1.01 to 1.23" }, {},
      { { "outcome", "complete" } } },
    { "yes-on-a-terminal-asks-nothing", { "--yes", "FILE" }, Input::terminal, true, false, Step::data, -1,
      Fault::none, Meanwhile::nothing, 0, Record::everything, { "Update complete" }, {}, {}, 0, {}, { "[y/N]" } },
    { "yes-json-on-a-terminal-asks-nothing", { "--yes", "--json", "FILE" }, Input::terminal, true, false, Step::data,
      -1, Fault::none, Meanwhile::nothing, 0, Record::everything, {}, {}, { { "outcome", "complete" } }, 0, {},
      { "[y/N]" } },
    // The user's language: from their preferred languages, or --language.
    { "japanese-from-the-user-s-languages", { "FILE" }, Input::terminalYes, true, false, Step::data, -1,
      Fault::none, Meanwhile::nothing, 0, Record::everything,
      { "1.01 \xE3\x81\x8B\xE3\x82\x89 1.23 \xE3\x81\xAB", "\r\xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97\xE3\x83"
        "\x87\xE3\x83\xBC\xE3\x83\x88\xE4\xB8\xAD [",
        "\xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97\xE3\x83\x87\xE3\x83\xBC\xE3\x83\x88\xE5\xAE\x8C\xE4\xBA"
        "\x86" },
      {}, {}, 0, kJapaneseUser, { "Update complete" } },
    { "japanese-failure", { "FILE" }, Input::terminalYes, true, false, Step::data, 4, Fault::wrongCode,
      Meanwhile::nothing, 1, Record::upToFaultThenFinish,
      { "\xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97\xE3\x83\x87\xE3\x83\xBC\xE3\x83\x88\xE3\x81\xAB\xE5\xA4"
        "\xB1\xE6\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F" },
      {}, {}, 0, kJapaneseUser, { "update failed" } },
    { "french-by-option", { "--language", "fr", "FILE" }, Input::terminalYes, true, false, Step::data, -1,
      Fault::none, Meanwhile::nothing, 0, Record::everything,
      { "du contr\xC3\xB4leur de 1.01 vers 1.23", "\rMise \xC3\xA0 jour [",
        "Mise \xC3\xA0 jour termin\xC3\xA9" "e : le contr\xC3\xB4leur dispose du firmware 1.23." },
      {}, {}, 0, kJapaneseUser, { "Update complete" }, {}, false, "[o/N] ", "o" },
    { "french-failure", { "--language", "fr", "FILE" }, Input::terminalYes, true, false, Step::data, 4,
      Fault::wrongCode, Meanwhile::nothing, 1, Record::upToFaultThenFinish,
      { "\xC3\xA9" "chec de la mise \xC3\xA0 jour : le contr\xC3\xB4leur a r\xC3\xA9pondu 0xEE pour" }, {}, {}, 0,
      {}, { "update failed" }, {}, false, "[o/N] ", "o" },
    // A lock that cannot be had is told beside the bar, not inside it; in
    // JSON as a notice event.
    { "no-sleep-lock-beside-the-bar", { "--yes", "FILE" }, Input::terminal, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 0, Record::everything, { "qmx-update: cannot keep the computer from sleeping" }, {}, {}, 0,
      { kNoSystemBus }, {}, {}, false, "[y/N] ", "y", "qmx-update: cannot keep the computer from sleeping" },
    { "no-sleep-lock-json", { "--yes", "--json", "FILE" }, Input::none, true, false, Step::data, -1, Fault::none,
      Meanwhile::nothing, 0, Record::everything, { "{\"event\":\"notice\",\"notice\":\"no-sleep-lock\"" }, {},
      { { "outcome", "complete" } }, 0, { kNoSystemBus }, { "qmx-update: cannot keep the computer" } },
};

// The report held back while the program is interrupted: a data message.
constexpr int kHeldAnswer = 6;
// The start of block 2, whose wait has the (shortened) reply limit.
constexpr int kHeldBlockStart = 5;
// The start of what the terminal is told on Ctrl-C.
constexpr const char* kStopping = "qmx-update: stopping the update";

bool heldInData(Meanwhile meanwhile)
{
    return meanwhile == Meanwhile::interruptInData || meanwhile == Meanwhile::sleepLockChecked
        || meanwhile == Meanwhile::gnomeSessionLockChecked
        || meanwhile == Meanwhile::ctrlCTwiceInData || meanwhile == Meanwhile::hangUpInData
        || meanwhile == Meanwhile::outputClosedInData;
}

void waitForHeldAnswer(PluggedController& controller)
{
    if (! waitFor([&] { return controller.peer->holding(); }, 15000))
        fail("the transfer never reached data report " + std::to_string(kHeldAnswer));
}

bool checksLocks(Meanwhile meanwhile)
{
    return meanwhile == Meanwhile::sleepLockChecked || meanwhile == Meanwhile::gnomeSessionLockChecked;
}

// What a mock on the bus whose address the variable holds lists, as busctl
// prints it; a listing that cannot be read fails the row.
std::string mockListing(const char* addressVariable, const std::string& service, const std::string& path,
                        const char* method)
{
    const char* bus = std::getenv(addressVariable);
    if (bus == nullptr || *bus == 0)
        fail(std::string("no ") + addressVariable + " to read " + service + "'s " + method + " on");
    std::string output;
    const std::string command = std::string("busctl --address='") + bus + "' call " + service + " " + path
                              + " org.freedesktop.DBus.Mock " + method + " 2>&1";
    int status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
            output += chunk;
        status = ::pclose(pipe);
    }
    if (status != 0)
        fail("cannot read " + service + "'s " + method + ": " + output);
    while (! output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// logind's locks, as (what, who, why, mode).
std::string sleepLocks()
{
    return mockListing("DBUS_SYSTEM_BUS_ADDRESS", "org.freedesktop.login1", "/org/freedesktop/login1", "Locks");
}

// The desktop's logout inhibitions on the session bus qmx-update is given:
// the portal's as (window, flags, reason), GNOME's as (app, X window, reason,
// flags).
std::string logoutInhibitions(bool gnomeSession)
{
    return gnomeSession ? mockListing("DBUS_SESSION_BUS_ADDRESS", "org.gnome.SessionManager",
                                      "/org/gnome/SessionManager", "Inhibitions")
                        : mockListing("DBUS_SESSION_BUS_ADDRESS", "org.freedesktop.portal.Desktop",
                                      "/org/freedesktop/portal/desktop", "Inhibitions");
}

bool startsAndEnds(const std::string& text, const std::string& start, const std::string& end)
{
    return text.size() > start.size() + end.size() && text.compare(0, start.size(), start) == 0
        && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// While the controller is written: logind blocks sleep, shutdown and the lid
// for qmx-update, and the desktop holds off logout, user switching, suspend
// and idle (15) with no window to point at.
void expectLocksHeld(bool gnomeSession)
{
    const std::string locks = sleepLocks();
    if (! startsAndEnds(locks, "a(ssss) 1 \"sleep:shutdown:handle-lid-switch\" \"qmx-update\" \"", "\" \"block\""))
        fail("not the one lock on sleep, shutdown and the lid by qmx-update during the transfer: " + locks);
    const std::string logout = logoutInhibitions(gnomeSession);
    if (gnomeSession ? ! startsAndEnds(logout, "a(susu) 1 \"qmx-update\" 0 \"", "\" 15")
                     : ! startsAndEnds(logout, "a(sus) 1 \"\" 15 \"", "\""))
        fail(std::string("not the one logout inhibitor through ") + (gnomeSession ? "GNOME" : "the portal")
             + " during the transfer: " + logout);
}

// After the program ended nothing is held, and it had nothing to say about
// the locks.
void expectNoLocksAfterExit(bool gnomeSession, const std::string& errors)
{
    if (const std::string locks = sleepLocks(); locks != "a(ssss) 0")
        fail("logind still holds locks after qmx-update ended: " + locks);
    const std::string logout = logoutInhibitions(gnomeSession);
    if (logout != (gnomeSession ? "a(susu) 0" : "a(sus) 0"))
        fail("the desktop still holds off logout after qmx-update ended: " + logout);
    for (const char* notice : { "cannot keep", "closing the lid" })
        if (errors.find(notice) != std::string::npos)
            fail("qmx-update said it could not hold a lock: " + errors);
}

// An environment variable set for as long as it lives: for the program
// started meanwhile and the checks made on what it holds.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* was = std::getenv(name))
            m_was = was;
        if (value == nullptr || *value == 0)
            fail(std::string("no value to set ") + name + " to");
        ::setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (m_was)
            ::setenv(m_name, m_was->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_was;
};

// Counts without overlap, so "aa" occurs twice in "aaaa". The part must not be empty: the search
// would then find the same place again and never end.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Every line of a --json run is one JSON object with an "event" (on a
// terminal, but for the question and its answer); the progress never goes
// back; the run ends with one "result" whose exit is the program's. Returns
// that result.
juce::var checkJsonLines(const std::string& output, bool complete, int exitStatus, bool onTerminal)
{
    juce::var result;
    int lastPercent = -1;
    int results = 0;
    juce::StringArray lines;
    lines.addLines(juce::String::fromUTF8(output.c_str()));
    lines.removeEmptyStrings();
    if (onTerminal)
        for (int i = lines.size(); --i >= 0;)
            if (! lines[i].trim().startsWithChar('{'))
                lines.remove(i);
    if (lines.isEmpty())
        fail("no JSON lines");
    for (const auto& line : lines)
    {
        const juce::var event = juce::JSON::parse(line);
        if (! event.isObject() || ! event.hasProperty("event"))
            fail("not a JSON event line: " + line.toStdString());
        if (results > 0)
            fail("a line after the result: " + line.toStdString());
        const juce::String name = event["event"].toString();
        if (name == "progress")
        {
            const int percent = event["percent"];
            if (percent < lastPercent || percent > 100)
                fail("the progress went from " + std::to_string(lastPercent) + " to " + std::to_string(percent));
            lastPercent = percent;
        }
        else if (name == "file" && event["version"].toString() != "1.23")
            fail("the file's version is not 1.23: " + line.toStdString());
        else if (name == "controller" && event["version"].toString() != "1.01")
            fail("the controller's version is not 1.01: " + line.toStdString());
        else if (name == "result")
        {
            result = event;
            ++results;
        }
    }
    if (complete && lastPercent != 100)
        fail("the progress did not reach 100");
    if (results != 1)
        fail("no result event");
    if (static_cast<int>(result["exit"]) != exitStatus)
        fail("the result's exit is " + result["exit"].toString().toStdString() + ", the program's "
             + std::to_string(exitStatus));
    return result;
}

class RowRun
{
public:
    RowRun(const Row& row, const fs::path& program, const fs::path& artifacts)
        : m_row(row), m_program(program), m_artifacts(artifacts / row.name), m_builder(updateFile(row.damagedFile))
    {
        fs::create_directories(m_artifacts);
    }

    void run()
    {
        const fs::path file = m_artifacts / "QMX-T4_UP.upd";
        if (! m_builder.writeTo(file.string()))
            fail("cannot write the update file");

        MockHidBus bus;
        std::unique_ptr<PluggedController> controller;
        if (m_row.controller)
            controller = std::make_unique<PluggedController>(bus, 0);
        SimController* sim = controller != nullptr ? &controller->controller : nullptr;
        if (sim != nullptr && m_row.faultOccurrence >= 0)
            sim->setFault(m_row.faultStep, m_row.faultOccurrence, m_row.fault);
        std::unique_ptr<NodeLock> otherUpdater;
        if (m_row.meanwhile == Meanwhile::anotherUpdaterHolds)
            otherUpdater = std::make_unique<NodeLock>(controller->device.devnode);
        if (heldInData(m_row.meanwhile))
            controller->peer->holdAnswerTo(kHeldAnswer);
        if (m_row.meanwhile == Meanwhile::stoppedAtBlockStart)
            controller->peer->holdAnswerTo(kHeldBlockStart);

        std::vector<std::string> arguments;
        for (const auto& argument : m_row.arguments)
            arguments.push_back(argument == "FILE" ? file.string() : argument);
        const bool gnomeSession = m_row.meanwhile == Meanwhile::gnomeSessionLockChecked;
        std::optional<ScopedVariable> sessionBus;
        if (gnomeSession)
            sessionBus.emplace("DBUS_SESSION_BUS_ADDRESS", std::getenv("QMX_GNOME_SESSION_BUS_ADDRESS"));
        std::vector<std::string> environment = m_row.environment;
        if (m_row.replyLimitMs > 0)
            environment.push_back("QMX_UPDATE_REPLY_LIMIT_MS=" + std::to_string(m_row.replyLimitMs));

        Run::Start start;
        const fs::path outputFile = m_artifacts / "stdout.txt";
        if (! m_row.inOutputFile.empty())
            start.outputFile = outputFile.string();
        if (m_row.noPermission)
        {
            fs::permissions(bus.rootPath(controller->device.devnode), fs::perms::none);
            start.withoutFileAccessOverride = true;
        }
        Run run(m_program.string(), arguments, m_row.input != Input::none, environment, start);
        if (m_row.meanwhile == Meanwhile::enterTypedAheadThenPlug)
        {
            if (! run.said("Waiting for the QMX-T4", 15000))
                fail("it did not wait for the controller: " + run.output());
            run.type("\n");
            // The terminal echoes the Enter once it holds it.
            if (! run.said("mode...\r\n\r\n", 15000))
                fail("the terminal did not take the Enter: " + run.output());
            controller = std::make_unique<PluggedController>(bus, 1);
        }
        if (m_row.input != Input::none && m_row.input != Input::terminal)
        {
            if (! run.said(m_row.prompt, 15000))
                fail("no question on the terminal; it said: " + run.output());
            switch (m_row.input)
            {
                case Input::terminalYes: run.type(std::string(m_row.yes) + "\n"); break;
                case Input::terminalNo: run.type("n\n"); break;
                case Input::terminalEndOfInput: run.type("\x04"); break;
                case Input::terminalClosed: run.closeOutput(); break;
                case Input::none:
                case Input::terminal: break;
            }
        }

        switch (m_row.meanwhile)
        {
            case Meanwhile::pull:
                if (! waitFor([&] { return controller->peer->pullRequested(); }, 15000))
                    fail("the transfer never reached the report to pull at");
                bus.remove(controller->device);
                break;
            case Meanwhile::plugLate:
                if (! run.said("Waiting for the QMX-T4", 15000))
                    fail("it did not wait for the controller: " + run.errors());
                controller = std::make_unique<PluggedController>(bus, 1);
                break;
            case Meanwhile::ctrlCTwiceInData:
                waitForHeldAnswer(*controller);
                for (int times = 1; times <= 2; ++times)
                {
                    run.type("\x03");
                    if (! waitFor([&] { return occurrences(run.output(), kStopping) == static_cast<size_t>(times); },
                                  2000))
                        fail("Ctrl-C number " + std::to_string(times) + " was not answered on the terminal within "
                             "2 s; it said: " + run.output());
                }
                controller->peer->release();
                break;
            case Meanwhile::stoppedAtBlockStart:
                if (! waitFor([&] { return controller->peer->holding(); }, 15000))
                    fail("the transfer never reached the start of block 2");
                run.signal(SIGSTOP);
                if (! waitFor([&] { return run.stopped(); }, 15000))
                    fail("qmx-update did not stop");
                controller->peer->release();
                // However long the stop, only longer than the limit means
                // anything.
                sleepMs(2 * m_row.replyLimitMs);
                run.signal(SIGCONT);
                break;
            case Meanwhile::hangUpInData:
            case Meanwhile::outputClosedInData:
                waitForHeldAnswer(*controller);
                run.closeOutput();
                controller->peer->release();
                break;
            case Meanwhile::interruptInData:
            case Meanwhile::sleepLockChecked:
            case Meanwhile::gnomeSessionLockChecked:
                if (! waitFor([&] { return controller->peer->holding(); }, 15000))
                    fail("the transfer never reached data report " + std::to_string(kHeldAnswer));
                if (checksLocks(m_row.meanwhile))
                    expectLocksHeld(gnomeSession);
                else
                {
                    run.signal(SIGINT);
                    sleepMs(100);
                }
                controller->peer->release();
                break;
            case Meanwhile::nothing:
            case Meanwhile::anotherUpdaterHolds:
            case Meanwhile::enterTypedAheadThenPlug:
                break;
        }

        const bool ended = run.waitExit(30000);
        std::ofstream(m_artifacts / "output.txt") << run.output();
        std::ofstream(m_artifacts / "errors.txt") << run.errors();
        if (! ended)
            fail("qmx-update did not end");
        if (run.exitStatus() != m_row.exitStatus)
            fail("exit status " + std::to_string(run.exitStatus()) + ", not " + std::to_string(m_row.exitStatus)
                 + "; it said: " + run.output() + run.errors());
        if (checksLocks(m_row.meanwhile))
            expectNoLocksAfterExit(gnomeSession, run.errors());

        for (const auto& text : m_row.output)
            if (run.output().find(text) == std::string::npos)
                fail("the output lacks \"" + text + "\": " + run.output());
        for (const auto& text : m_row.errors)
            if (occurrences(run.errors(), text) != 1)
                fail("the errors do not say \"" + text + "\" once: " + run.errors());
        const bool json = std::find(m_row.arguments.begin(), m_row.arguments.end(), "--json") != m_row.arguments.end();
        // Nobody reads the output of the row that closes it.
        if (json && m_row.meanwhile != Meanwhile::outputClosedInData)
        {
            const juce::var result = checkJsonLines(run.output(), m_row.exitStatus == 0 && m_row.controller
                                                                      && m_row.arguments[0] != "--list",
                                                    run.exitStatus(), m_row.input != Input::none);
            for (const auto& [key, value] : m_row.outcome)
                if (result[juce::Identifier(key)].toString().toStdString() != value)
                    fail("the result's " + key + " is not " + value + ": "
                         + juce::JSON::toString(result, true).toStdString());
        }
        const std::string everything = run.output() + run.errors();
        for (const auto& text : m_row.nowhere)
            if (everything.find(text) != std::string::npos)
                fail("it said \"" + text + "\": " + everything);
        if (! m_row.inOutputFile.empty())
        {
            std::ifstream in(outputFile);
            const std::string written((std::istreambuf_iterator<char>(in)), {});
            for (const auto& text : m_row.inOutputFile)
                if (written.find(text) == std::string::npos)
                    fail("the output file lacks \"" + text + "\": " + written);
            if (written.find(m_row.prompt) != std::string::npos)
                fail("the question went into the output file: " + written);
        }
        if (m_row.onItsOwnLine != nullptr)
        {
            const std::string text = m_row.onItsOwnLine;
            for (size_t at = everything.find(text); at != std::string::npos; at = everything.find(text, at + 1))
                if (at > 0 && everything[at - 1] != '\n')
                    fail("\"" + text + "\" is said inside a line: " + everything);
        }
        checkRecord(controller.get());
        std::printf("ok: [%s] exit %d\n", m_row.name, run.exitStatus());
    }

private:
    void checkRecord(PluggedController* controller)
    {
        const auto record = controller != nullptr ? recordOf(controller->controller) : std::vector<Sent> {};
        if (m_row.meanwhile == Meanwhile::interruptInData || m_row.meanwhile == Meanwhile::ctrlCTwiceInData)
        {
            // Up to the held data message, then the finish phase only.
            auto expected = fullExchange(m_builder);
            expected.resize(kHeldAnswer);
            if (record.size() <= expected.size() || ! std::equal(expected.begin(), expected.end(), record.begin())
                || ! std::all_of(record.begin() + kHeldAnswer, record.end(),
                                 [](const Sent& sent) { return sent.command == 0xF2; }))
                fail("the controller received " + listOf(record) + ", not the data up to report "
                     + std::to_string(kHeldAnswer) + " and then the finish phase");
            return;
        }
        const auto expected = expectedRecord(m_row.record, m_row.faultStep, m_row.faultOccurrence, m_builder);
        if (record != expected)
            fail("the controller received " + listOf(record) + ", not " + listOf(expected));
    }

    const Row& m_row;
    fs::path m_program;
    fs::path m_artifacts;
    UpdBuilder m_builder;
};
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: qmx_cli_run QMX_UPDATE ARTIFACT_DIR [ROW]\n");
        return 2;
    }
    // The program is started with execve, which does not search PATH, so a bare name is taken as a
    // file in the current directory.
    const fs::path program = fs::absolute(argv[1]);
    const fs::path artifacts = fs::absolute(argv[2]);
    int failed = 0;
    int ran = 0;
    for (const Row& row : kRows)
    {
        if (argc == 4 && row.name != std::string(argv[3]))
            continue;
        ++ran;
        // Each row is caught on its own, so one failure is printed and counted and the rows after
        // it still run.
        try
        {
            RowRun(row, program, artifacts).run();
        }
        catch (const std::exception& e)
        {
            std::printf("FAIL: [%s] %s\n", row.name, e.what());
            ++failed;
        }
    }
    // Can happen only when a row name was given, because kRows is not empty; argv[3] therefore
    // exists here. A misspelt name counts as a failure instead of passing with nothing run.
    if (ran == 0)
    {
        std::printf("FAIL: no row named %s\n", argv[3]);
        return 1;
    }
    return failed == 0 ? 0 : 1;
}
