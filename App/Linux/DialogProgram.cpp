#include "DialogProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// After its output ends, a program's exit is looked for this often.
constexpr int kExitPollMs = 20;
// A dialog prints one path; a program that prints more is not a dialog.
constexpr std::size_t kMaxOutput = 64 * 1024;
// A dialog asked to end (SIGTERM) is given this long before it is killed.
constexpr int kEndGraceMs = 2000;

// Waits for the process to end, for at most timeoutMs; false if it has not.
bool endsWithin(int pidfd, int timeoutMs)
{
    pollfd ended { pidfd, POLLIN, 0 };
    int r = 0;
    while ((r = ::poll(&ended, 1, timeoutMs)) < 0 && errno == EINTR)
    {
    }
    return r > 0;
}

// To the dialog's process group, and to the dialog itself should it have
// left the group.
void signalDialog(pid_t pid, int number)
{
    ::kill(-pid, number);
    ::kill(pid, number);
}

// Ends the dialog and what it started, and reaps the dialog: SIGTERM first,
// and SIGKILL for a program still there after the grace (one that ignores
// SIGTERM, or hangs), so that this never waits unbounded.
void endAndReap(pid_t pid)
{
    // Debian 12's <sys/pidfd.h> declares it without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    signalDialog(pid, SIGTERM);
    // A stopped program would only end once continued.
    signalDialog(pid, SIGCONT);
    if (pidfd < 0 || ! endsWithin(pidfd, kEndGraceMs))
        signalDialog(pid, SIGKILL);
    if (pidfd >= 0)
        ::close(pidfd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

class RunningDialog final : public DialogProgram, private juce::Timer
{
public:
    RunningDialog(pid_t pid, int output, Done done)
        : m_pid(pid), m_output(output), m_done(std::move(done))
    {
        juce::LinuxEventLoop::registerFdCallback(m_output, [this](int) { readOutput(); });
    }

    ~RunningDialog() override
    {
        *m_alive = false;
        stopTimer();
        closeOutput();
        if (m_pid > 0)
            endAndReap(m_pid);
    }

    pid_t pid() const override { return m_pid; }

private:
    void readOutput()
    {
        char buffer[4096];
        for (;;)
        {
            const ssize_t got = ::read(m_output, buffer, sizeof buffer);
            if (got > 0)
            {
                if (m_text.size() < kMaxOutput)
                    m_text.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break; // the end of its output, or an error
        }
        closeOutput();
        lookForExit();
    }

    void closeOutput()
    {
        if (m_output < 0)
            return;
        juce::LinuxEventLoop::unregisterFdCallback(m_output);
        ::close(m_output);
        m_output = -1;
    }

    void timerCallback() override { lookForExit(); }

    // Its output has ended; the program ends moments later.
    void lookForExit()
    {
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR)
        {
        }
        if (ended == 0)
        {
            startTimer(kExitPollMs);
            return;
        }
        stopTimer();
        m_pid = -1;
        const juce::String path = juce::String::fromUTF8(m_text.data(), static_cast<int>(m_text.size()))
                                      .upToFirstOccurrenceOf("\n", false, false);
        // Reaped by someone else (ECHILD): the output says what it chose.
        const bool succeeded = ended < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const bool cancelled = ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1;
        Outcome outcome = Outcome::failed;
        juce::File chosen;
        if (succeeded && juce::File::isAbsolutePath(path))
        {
            outcome = Outcome::chosen;
            chosen = juce::File(path);
        }
        else if (succeeded || cancelled)
            outcome = Outcome::cancelled;
        juce::MessageManager::callAsync([alive = m_alive, done = m_done, outcome, chosen] {
            if (*alive)
                done(outcome, chosen);
        });
    }

    pid_t m_pid;
    int m_output;
    Done m_done;
    std::string m_text;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "name (pattern pattern ...)", a filter as Qt's file dialog takes it.
juce::String filterText(const juce::String& filterName, const juce::StringArray& patterns)
{
    return filterName + " (" + patterns.joinIntoString(" ") + ")";
}

// A folder as the programs take a starting place: with a trailing '/', so
// that zenity opens it rather than selecting it in its parent.
std::string startPlace(const juce::File& folder)
{
    return folder == juce::File() ? std::string() : folder.getFullPathName().toStdString() + "/";
}
}

std::unique_ptr<DialogProgram> DialogProgram::start(const std::vector<std::string>& argv,
                                                    const std::vector<std::string>& environment, Done done)
{
    if (argv.empty())
        return nullptr;

    std::vector<std::string> entries;
    for (char** each = environ; *each != nullptr; ++each)
    {
        const std::string entry = *each;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& given : environment)
            replaced = replaced || given.compare(0, name.size() + 1, name + "=") == 0;
        if (! replaced)
            entries.push_back(entry);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    // In a process group of its own: Ctrl-C in the terminal the updater
    // was started from reaches the updater, which closes the dialog, rather
    // than the dialog, which would count as failed. With every signal as a
    // program expects it, not as the updater keeps them (SIGPIPE ignored).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (failed != 0)
    {
        ::close(output[0]);
        return nullptr;
    }
    ::fcntl(output[0], F_SETFL, ::fcntl(output[0], F_GETFL) | O_NONBLOCK);
    return std::make_unique<RunningDialog>(pid, output[0], std::move(done));
}

DialogCommand kdialogCommand(const juce::String& title, const juce::File& folder, const juce::String& filterName,
                             const juce::StringArray& patterns, unsigned long parentXid)
{
    // Its dialog, Qt's or KDE's, matches names whatever their case: each
    // pattern once, as a person would write it. Its filter is Qt's,
    // "name (patterns)"; the older "patterns|name" would show as two.
    juce::StringArray anyCase;
    for (const juce::String& pattern : patterns)
        anyCase.addIfNotAlreadyThere(pattern.toLowerCase());
    DialogCommand command;
    command.argv = { "kdialog", "--title", title.toStdString(), "--attach", std::to_string(parentXid),
                     "--getopenfilename", startPlace(folder), filterText(filterName, anyCase).toStdString() };
    // Attached to an X window only on X11: on Wayland Qt would open it as a
    // Wayland window, tied to nothing.
    command.environment = { "QT_QPA_PLATFORM=xcb" };
    return command;
}

DialogCommand zenityCommand(const juce::String& title, const juce::File& folder, const juce::String& filterName,
                            const juce::StringArray& patterns)
{
    DialogCommand command;
    command.argv = { "zenity", "--file-selection", "--title=" + title.toStdString() };
    if (folder != juce::File())
        command.argv.push_back("--filename=" + startPlace(folder));
    command.argv.push_back("--file-filter=" + (filterName + " | " + patterns.joinIntoString(" ")).toStdString());
    return command;
}

bool isOnSearchPath(const char* program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    juce::StringArray folders;
    folders.addTokens(path, ":", "");
    for (const juce::String& folder : folders)
        if (folder.isNotEmpty() && ::access((folder + "/" + program).toRawUTF8(), X_OK) == 0)
            return true;
    return false;
}
