// The whole updater against a simulated controller behind a mocked hidraw
// node: the real executable with its real udev and hidraw code, in a real
// window, clicked through "OK" and "Start" until the transfer is complete.
//
//   qmx_hid_transfer_run UPDATER ARTIFACT_DIR
//
// Runs under umockdev-wrapper with DISPLAY set (see hid_transfer_test.sh).
// Prints "ok:" lines and the transfer's figures; exits non-zero on the first
// check that fails.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MockHidBus.h"
#include "SimController.h"
#include "UpdBuilder.h"
#include "includes.h"

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kReportSize = 64;
// The right-hand button slot of the 420 x 170 window ("OK", later "Start").
constexpr int kRightSlotX = 350;
constexpr int kButtonY = 140;

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "FAIL: %s\n", why.c_str());
    std::exit(1);
}

std::string run(const std::string& command)
{
    std::string output;

    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        std::array<char, 256> chunk {};

        while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr)
            output += chunk.data();

        ::pclose(pipe);
    }

    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();

    return output;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

template <typename Condition>
bool waitFor(Condition condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    while (!condition())
    {
        if (Clock::now() >= deadline)
            return false;

        sleepMs(20);
    }

    return true;
}

// The controller's side of the node: one report of 65 bytes (report ID and
// 64 bytes) at a time from the byte stream, each answered through the
// simulated controller.
class ControllerPeer
{
public:
    ControllerPeer(int fd, SimController& controller)
        : m_fd(fd), m_controller(controller), m_thread([this] { serve(); })
    {
    }

    ~ControllerPeer()
    {
        m_stop = true;
        m_thread.join();
    }

    Clock::time_point firstReport() const { return m_first.load(); }
    Clock::time_point lastAnswer() const { return m_last.load(); }

private:
    void serve()
    {
        std::array<uint8_t, kReportSize + 1> report {};
        size_t have = 0;

        while (!m_stop)
        {
            pollfd readable { m_fd, POLLIN, 0 };

            if (::poll(&readable, 1, 50) <= 0)
                continue;

            const auto n = ::read(m_fd, report.data() + have, report.size() - have);

            if (n <= 0)
                continue;

            have += static_cast<size_t>(n);

            if (have < report.size())
                continue;

            have = 0;

            if (m_controller.receivedCount() == 0)
                m_first = Clock::now();

            if (const auto answer = m_controller.handle(report.data() + 1, kReportSize))
            {
                writeAll(m_fd, answer->data(), answer->size());
                m_last = Clock::now();
            }
        }
    }

    const int m_fd;
    SimController& m_controller;
    std::atomic<bool> m_stop { false };
    std::atomic<Clock::time_point> m_first {};
    std::atomic<Clock::time_point> m_last {};
    std::thread m_thread;
};

class Updater
{
public:
    Updater(const fs::path& executable, const fs::path& log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string path = executable.string();
        char* const argv[] = { const_cast<char*>(path.c_str()), nullptr };

        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;

        posix_spawn_file_actions_destroy(&actions);
    }

    ~Updater()
    {
        if (running())
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }

    bool running()
    {
        if (m_pid <= 0 || m_exited)
            return false;

        int status = 0;

        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_exited = true;
            m_status = status;
        }

        return !m_exited;
    }

    // The exit status once it has ended, or -1.
    int exitStatus() const { return m_exited && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
};

void click(const std::string& window, int x, int y)
{
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y)
        + " click 1");
}

juce::Image screenshot(const std::string& window, const fs::path& file)
{
    run("import -window " + window + " " + file.string());
    return juce::ImageFileFormat::loadFrom(juce::File(file.string()));
}

bool isWarningYellow(juce::Colour c)
{
    return c.getRed() > 190 && c.getGreen() > 170 && c.getBlue() < 130;
}

bool isBackground(juce::Colour c)
{
    return std::abs(c.getRed() - 0xEA) < 6 && std::abs(c.getGreen() - 0xEA) < 6 && std::abs(c.getBlue() - 0xEA) < 6;
}

int countPixels(const juce::Image& image, juce::Rectangle<int> area, bool (*test)(juce::Colour))
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom() && y < image.getHeight(); ++y)
        for (int x = area.getX(); x < area.getRight() && x < image.getWidth(); ++x)
            count += test(image.getPixelAt(x, y)) ? 1 : 0;

    return count;
}

bool isNotBackground(juce::Colour c)
{
    return !isBackground(c);
}
}

int main(int argc, char** argv)
{
    if (argc != 3)
        fail("usage: qmx_hid_transfer_run UPDATER ARTIFACT_DIR");

    const fs::path updater = argv[1];
    const fs::path artifacts = argv[2];
    fs::create_directories(artifacts);

    char folderTemplate[] = "/tmp/qmx-hid-transfer-XXXXXX";

    if (::mkdtemp(folderTemplate) == nullptr)
        fail("cannot make a temporary folder");

    const fs::path folder = folderTemplate;
    struct RemoveFolder
    {
        fs::path path;
        ~RemoveFolder()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeFolder { folder };

    // Three flagged blocks of lengths that end on, after and before a full
    // data message, one empty flagged block, and two unflagged ones that must
    // not reach the controller.
    UpdBuilder builder;
    builder.version(123).blockLengths({ 124, 125, 300, 0, 61, 1000, 62, 7 }, 0b10110111);
    const fs::path executable = folder / "QMXUpdateProgram";
    fs::copy_file(updater, executable);

    if (!builder.writeTo((folder / "QMX-T4_UP.upd").string()))
        fail("cannot write the update file");

    MockHidBus bus;
    MockHidBus::Description description;
    description.portPath = "3";
    description.vendor = QMX_VENDOR_ID;
    description.product = QMX_PRODUCT_ID;
    description.bcdDevice = 0x0101;
    const auto device = bus.add(description);

    if (device.syspaths.empty())
        fail("the mocked controller could not be added");

    SimController controller;
    ControllerPeer peer(bus.peerFd(device), controller);

    Updater app(executable, artifacts / "updater.log");

    if (app.pid() <= 0)
        fail("cannot start the updater");

    const auto window = run("timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(app.pid())
                            + " | head -n1");

    if (window.empty())
        fail("the updater's window did not appear");

    std::printf("ok: the updater's window is up\n");
    sleepMs(1000);
    screenshot(window, artifacts / "1-language.png");
    click(window, kRightSlotX, kButtonY);
    sleepMs(1000);

    if (!app.running())
        fail("the updater ended after OK (no controller found?)");

    const auto ready = screenshot(window, artifacts / "2-ready.png");

    if (ready.isNull())
        fail("no screenshot of the ready screen");

    if (countPixels(ready, { 20, 15, 64, 64 }, isWarningYellow) > 0)
        fail("the screen after OK shows the warning: the controller was not found");

    std::printf("ok: \"OK\" led to the ready screen\n");
    click(window, kRightSlotX, kButtonY);

    // The controller answers busy twice before it reports done.
    if (!waitFor([&] { return controller.countOf(0xF2) >= 3 || !app.running(); }, 120000))
        fail("the transfer did not finish");

    if (!app.running())
        fail("the updater ended during the transfer");

    // Screen "complete": no warning picture, a single button in the
    // right-hand slot. The result is posted after a short pause; a busy
    // machine may take a while longer to show it.
    const auto showsCompletion = [](const juce::Image& screen) {
        return !screen.isNull() && countPixels(screen, { 20, 15, 64, 64 }, isWarningYellow) == 0
            && countPixels(screen, { 300, 130, 100, 20 }, isNotBackground) > 0
            && countPixels(screen, { 190, 130, 100, 20 }, isNotBackground) == 0;
    };

    if (!waitFor([&] { return showsCompletion(screenshot(window, artifacts / "3-complete.png")); }, 15000))
        fail("the final screen is not the completion screen (see 3-complete.png)");

    std::printf("ok: the updater shows the completion screen\n");

    uint32_t dataBytes = 0;

    for (int i = 0; i < 8; ++i)
    {
        const auto& block = builder.at(i);
        const auto received = controller.reassembled(i + 1);
        const auto expected = block.enabled ? block.data : std::vector<uint8_t> {};

        if (received != expected)
            fail("block " + std::to_string(i + 1) + ": the controller holds " + std::to_string(received.size())
                 + " bytes, expected " + std::to_string(expected.size()));

        dataBytes += static_cast<uint32_t>(expected.size());
    }

    std::printf("ok: the controller holds exactly the flagged blocks' bytes\n");

    const auto seconds = std::chrono::duration<double>(peer.lastAnswer() - peer.firstReport()).count();
    std::printf("transfer: %d reports, %u data bytes, %.3f s from the block table to the last answer "
                "(including the controller's two busy answers, each followed by a 100 ms pause)\n",
                controller.receivedCount(), dataBytes, seconds);

    click(window, kRightSlotX, kButtonY);

    if (!waitFor([&] { return !app.running(); }, 20000))
        fail("the final \"OK\" did not end the updater");

    if (app.exitStatus() != 0)
        fail("the updater exited with status " + std::to_string(app.exitStatus()));

    std::printf("ok: the final \"OK\" ended the updater with status 0\n");
    return 0;
}
