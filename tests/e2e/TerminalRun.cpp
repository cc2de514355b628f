// qmx-update typed into an interactive shell in a real terminal (tmux, bash -i
// with job control), the controller mocked by umockdev and answered by the
// simulated controller: what a person at the keyboard can do to a transfer
// that has started. Ctrl-Z, Ctrl-S and Ctrl-C each come while the controller
// holds back an answer, so they fall in the middle of a wait. Each row checks
// what the terminal showed, the exit status the shell saw and what the
// controller received.
//
//   qmx_terminal_run QMX_UPDATE ARTIFACT_DIR [ROW]
//
// Runs under umockdev-wrapper (see cli_test.sh); the shell and tmux run
// without umockdev's library, only qmx-update gets it. Prints an "ok:" line
// per row and exits non-zero when any row failed.
#include "MockedController.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
namespace fs = std::filesystem;

// Each row holds back the answer to this report: the start of the first
// block, or a data message well inside the transfer.
constexpr int kBlockStartReport = 2;
constexpr int kDataReport = 5;
// Patience for what must come; a lost event fails the row.
constexpr int kPatienceMs = 60000;

enum class Key
{
    stop,    // Ctrl-Z
    freeze,  // Ctrl-S: the terminal takes no output until Ctrl-Q
    quit     // Ctrl-C
};

struct Row
{
    const char* name;
    Key key;
    int heldReport;
    // The terminal's words that show the key was taken, before the answer
    // is released.
    const char* taken;
    int exitStatus;
};

const Row kRows[] = {
    { "ctrl-z-at-a-block-start", Key::stop, kBlockStartReport, "the update cannot be paused", 0 },
    { "ctrl-s-during-the-data", Key::freeze, kDataReport, nullptr, 0 },
    { "ctrl-c-reads-the-finish-answers", Key::quit, kDataReport, "stopping the update", 130 },
};

std::string quotedForShell(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A tmux server of the row's own, on its own socket.
class Terminal
{
public:
    explicit Terminal(const fs::path& folder)
        : m_socket((folder / "tmux.socket").string())
    {
        // tmux and the shell start without umockdev's library: only the
        // program under test sees the mocked devices.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0)
                environment.push_back(*entry);
        environment.push_back("TERM=xterm");
        if (run({ "new-session", "-d", "-x", "160", "-y", "40", "bash --norc --noprofile -i" }, environment) != 0)
            fail("tmux did not start");
        m_started = true;
    }

    ~Terminal()
    {
        if (m_started)
            run({ "kill-server" });
    }

    void type(const std::string& text) { run({ "send-keys", "-t", "0", "-l", text }); }
    void press(const char* key) { run({ "send-keys", "-t", "0", key }); }

    std::string screen() const
    {
        const std::string path = m_socket + ".screen";
        run({ "capture-pane", "-p", "-J", "-S", "-", "-t", "0" }, {}, path);
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    bool shows(const std::string& text, int timeoutMs = kPatienceMs) const
    {
        return waitFor([&] { return screen().find(text) != std::string::npos; }, timeoutMs);
    }

private:
    int run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
            const std::string& output = {}) const
    {
        std::vector<std::string> argv { "tmux", "-S", m_socket, "-f", "/dev/null" };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        std::vector<std::string> envCopy = environment;
        std::vector<char*> env;
        for (auto& entry : envCopy)
            env.push_back(entry.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (! output.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, args.data(),
                                         environment.empty() ? environ : env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_socket;
    bool m_started = false;
};

// The shell's "exit: N." line, which the typed command itself does not
// hold (it reads "$?" there).
bool exitShown(const std::string& screen)
{
    for (auto at = screen.find("exit: "); at != std::string::npos; at = screen.find("exit: ", at + 1))
        if (at + 6 < screen.size() && std::isdigit(static_cast<unsigned char>(screen[at + 6])))
            return true;
    return false;
}

void runRow(const Row& row, const fs::path& program, const fs::path& artifacts)
{
    const fs::path folder = artifacts / row.name;
    fs::create_directories(folder);
    UpdBuilder builder = updateFile(false);
    const fs::path file = folder / "QMX-T4_UP.upd";
    if (! builder.writeTo(file.string()))
        fail("cannot write the update file");

    MockHidBus bus;
    PluggedController controller(bus, 0);
    controller.peer->holdAnswerTo(row.heldReport);

    Terminal terminal(folder);
    // bash's own prompt, "bash-5.2# " for root.
    if (! terminal.shows("bash-"))
        fail("the shell did not start: " + terminal.screen());
    const char* preload = std::getenv("LD_PRELOAD");
    const char* testbed = std::getenv("UMOCKDEV_DIR");
    terminal.type("LD_PRELOAD=" + quotedForShell(preload != nullptr ? preload : "") + " UMOCKDEV_DIR="
                  + quotedForShell(testbed != nullptr ? testbed : "") + " " + quotedForShell(program.string())
                  + " --yes " + quotedForShell(file.string()) + "; echo \"exit: $?.\"");
    terminal.press("Enter");

    const auto saveScreen = [&] { std::ofstream(folder / "screen.txt") << terminal.screen(); };
    if (! waitFor([&] { return controller.peer->holding(); }, kPatienceMs))
    {
        saveScreen();
        fail("the transfer never reached report " + std::to_string(row.heldReport) + ": " + terminal.screen());
    }

    switch (row.key)
    {
        case Key::stop: terminal.press("C-z"); break;
        case Key::freeze: terminal.press("C-s"); break;
        case Key::quit: terminal.press("C-c"); break;
    }
    if (row.taken != nullptr && ! terminal.shows(row.taken))
    {
        saveScreen();
        fail(std::string("the terminal never said \"") + row.taken + "\": " + terminal.screen());
    }
    // The key is in; a freeze takes effect at the next output, which the
    // held answer brings.
    controller.peer->release();

    if (row.key == Key::freeze)
    {
        // The whole transfer, finish phase and all, while nothing can be
        // written to the terminal.
        const auto done = [&] {
            const auto answers = controller.controller.answered();
            return ! answers.empty() && answers.back()[0] == 0xFC;
        };
        if (! waitFor(done, kPatienceMs))
        {
            saveScreen();
            fail("the transfer did not end while the terminal was stopped; the controller received "
                 + listOf(recordOf(controller.controller)));
        }
        if (exitShown(terminal.screen()))
            fail("the terminal was never stopped: " + terminal.screen());
        terminal.press("C-q");
    }

    const std::string expected = "exit: " + std::to_string(row.exitStatus) + ".";
    const bool ended = waitFor([&] { return exitShown(terminal.screen()); }, kPatienceMs);
    saveScreen();
    const std::string screen = terminal.screen();
    if (! ended)
        fail("qmx-update did not end: " + screen);
    if (screen.find(expected) == std::string::npos)
        fail("the shell did not see " + expected + ": " + screen);
    if (screen.find("Stopped") != std::string::npos)
        fail("the job was stopped: " + screen);

    const auto record = recordOf(controller.controller);
    if (row.key == Key::quit)
    {
        if (screen.find("100%") != std::string::npos)
            fail("the bar ran on to 100 % after Ctrl-C: " + screen);
        // Up to the held data message, then every finish message the
        // controller asked for by answering busy.
        auto expectedRecord = fullExchange(builder);
        const auto finishes = std::count_if(expectedRecord.begin(), expectedRecord.end(),
                                            [](const Sent& sent) { return sent.command == 0xF2; });
        expectedRecord.resize(static_cast<size_t>(row.heldReport));
        for (int k = 0; k < finishes; ++k)
            expectedRecord.push_back({ 0xF2, 0, SimController::Step::finish });
        if (record != expectedRecord)
            fail("the controller received " + listOf(record) + ", not " + listOf(expectedRecord));
    }
    else if (record != fullExchange(builder))
        fail("the controller received " + listOf(record) + ", not " + listOf(fullExchange(builder)));
    std::printf("ok: [%s] %s\n", row.name, expected.c_str());
}
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: qmx_terminal_run QMX_UPDATE ARTIFACT_DIR [ROW]\n");
        return 2;
    }
    const fs::path program = fs::absolute(argv[1]);
    const fs::path artifacts = fs::absolute(argv[2]);
    int failures = 0;
    for (const Row& row : kRows)
    {
        if (argc == 4 && std::string(argv[3]) != row.name)
            continue;
        try
        {
            runRow(row, program, artifacts);
        }
        catch (const RowFailed& failed)
        {
            std::printf("FAIL: [%s] %s\n", row.name, failed.what());
            ++failures;
        }
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
