#pragma once

// What the bus tests share: a scratch folder, programs started and reaped,
// a dbus-daemon of the test's own with python-dbusmock services on it, and
// what the code under test leaves behind (descriptors, stderr).

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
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

extern char** environ;

namespace bustest
{
namespace fs = std::filesystem;

inline std::string fromEnvironment(const char* name, const char* otherwise)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != 0 ? value : otherwise;
}

// Debian installs python3-dbusmock for the system's interpreter, which a
// python3 found first on the search path need not be.
inline std::string dbusmockPython() { return fromEnvironment("QMX_DBUSMOCK_PYTHON", "/usr/bin/python3"); }

// The python-dbusmock template of that name beside the tests.
inline std::string mockTemplate(const char* name)
{
    return fromEnvironment("QMX_DBUS_TEMPLATES", "tests/dbus") + "/" + name;
}

class ScratchFolder
{
public:
    ScratchFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/qmx-dbus-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~ScratchFolder()
    {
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

inline std::string readFile(const fs::path& path)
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        for (const auto& [ours, theirs] : descriptors)
            posix_spawn_file_actions_adddup2(&actions, ours, theirs);

        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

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

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }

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

struct BusError
{
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    const char* text() const { return error.message != nullptr ? error.message : ""; }

    sd_bus_error error = SD_BUS_ERROR_NULL;
};

// This process's open descriptors, less the one the listing itself used.
inline std::set<int> openDescriptors()
{
    std::set<int> listed;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        listed.insert(std::stoi(entry.path().filename().string()));
    std::set<int> open;
    for (const int fd : listed)
        if (::fcntl(fd, F_GETFD) != -1)
            open.insert(fd);
    return open;
}

inline std::set<int> added(const std::set<int>& before, const std::set<int>& after)
{
    std::set<int> difference;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(difference, difference.begin()));
    return difference;
}

inline size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// What the program writes to stderr meanwhile.
class StderrCapture
{
public:
    explicit StderrCapture(fs::path file)
        : m_file(std::move(file))
    {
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
        restore();
        return readFile(m_file);
    }

private:
    void restore()
    {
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

// A bus of the test's own, made the system or the session bus (the name of
// the variable that gives its address) for this process and the programs
// it starts, and put back as it was when the test ends.
class PrivateBus
{
public:
    PrivateBus(const fs::path& folder, const char* addressVariable)
        : m_folder(folder), m_variable(addressVariable)
    {
        if (const char* address = std::getenv(m_variable))
            m_savedAddress = address;
    }

    ~PrivateBus()
    {
        m_mocks.clear();
        m_peer.reset();
        m_daemon.reset();
        if (m_hung >= 0)
            ::close(m_hung);
        if (m_savedAddress)
            ::setenv(m_variable, m_savedAddress->c_str(), 1);
        else
            ::unsetenv(m_variable);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    void start()
    {
        const fs::path config = m_folder / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:path="
            << (m_folder / "bus").string()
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
        m_daemon.emplace(std::vector<std::string> { "dbus-daemon", "--nofork", "--print-address=3",
                                                    "--config-file=" + config.string() },
                         m_folder / "bus.log", std::vector<std::pair<int, int>> { { address[1], 3 } });
        ::close(address[1]);
        // The daemon prints its address once it listens, or ends without.
        std::string line;
        char c = 0;
        while (::read(address[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(address[0]);
        ASSERT_TRUE(m_daemon->started());
        ASSERT_FALSE(line.empty()) << "dbus-daemon did not start:\n" << readFile(m_folder / "bus.log");
        ::setenv(m_variable, line.c_str(), 1);

        sd_bus* opened = nullptr;
        ASSERT_GE(sd_bus_new(&opened), 0);
        m_peer.reset(opened);
        ASSERT_GE(sd_bus_set_address(opened, line.c_str()), 0);
        ASSERT_GE(sd_bus_set_bus_client(opened, 1), 0);
        ASSERT_GE(sd_bus_start(opened), 0);
    }

    // The address of a bus that does not exist.
    void pointNowhere() { ::setenv(m_variable, ("unix:path=" + (m_folder / "no-bus").string()).c_str(), 1); }

    // A bus that takes connections and never says a word.
    void startHung()
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = (m_folder / "hung-bus").string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_hung = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_hung, 0);
        ASSERT_EQ(::bind(m_hung, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(m_hung, 8), 0);
        ::setenv(m_variable, ("unix:path=" + path).c_str(), 1);
    }

    // python-dbusmock with the template (a JSON object of its parameters),
    // answering once it owns its name: it takes the name before it loads
    // the template, but answers nothing until it has, so once the name is
    // taken, calls find the template.
    void startMock(const std::string& templatePath, const char* name, const std::string& parameters = "{}")
    {
        const bool system = std::strcmp(m_variable, "DBUS_SYSTEM_BUS_ADDRESS") == 0;
        const fs::path log = m_folder / (std::string(name) + ".log");
        m_mocks.push_back(std::make_unique<Child>(
            std::vector<std::string> { dbusmockPython(), "-m", "dbusmock", system ? "--system" : "--session",
                                       "--template", templatePath, "--parameters", parameters },
            log));
        Child& mock = *m_mocks.back();
        ASSERT_TRUE(mock.started());

        bool changed = false;
        sd_bus_slot* watch = nullptr;
        ASSERT_GE(sd_bus_match_signal(
                      m_peer.get(), &watch, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameOwnerChanged",
                      [](sd_bus_message*, void* userdata, sd_bus_error*) {
                          *static_cast<bool*>(userdata) = true;
                          return 0;
                      },
                      &changed),
                  0);
        const Slot match(watch);

        // Python starts in well under this even on a loaded machine; the
        // limit only turns a mock that never comes up into a failure.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(50);
        while (!owns(name))
        {
            ASSERT_FALSE(mock.hasEnded()) << "the mock of " << name << " ended:\n" << readFile(log);
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp)
                << "the mock of " << name << " did not come up:\n" << readFile(log);
            changed = false;
            while (!changed && sd_bus_process(m_peer.get(), nullptr) > 0)
            {
            }
            if (!changed)
                sd_bus_wait(m_peer.get(), 100'000);
        }
    }

    bool owns(const char* name)
    {
        BusError error;
        sd_bus_message* replied = nullptr;
        const int result = sd_bus_call_method(m_peer.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", &error.error, &replied, "s",
                                              name);
        const Message reply(replied);
        int owned = 0;
        return result >= 0 && sd_bus_message_read(reply.get(), "b", &owned) > 0 && owned != 0;
    }

    // The answer of a mock's method on the mock interface, without
    // arguments; a failed call fails the test.
    Message callMock(const char* name, const char* path, const char* method)
    {
        BusError error;
        sd_bus_message* replied = nullptr;
        const int result = sd_bus_call_method(m_peer.get(), name, path, "org.freedesktop.DBus.Mock", method,
                                              &error.error, &replied, "");
        Message reply(replied);
        EXPECT_GE(result, 0) << name << " " << method << ": " << error.text();
        return result >= 0 ? std::move(reply) : Message();
    }

private:
    fs::path m_folder;
    const char* m_variable;
    std::optional<std::string> m_savedAddress;
    std::optional<Child> m_daemon;
    Bus m_peer;
    std::vector<std::unique_ptr<Child>> m_mocks;
    int m_hung = -1;
};
}
