// The whole updater against a simulated controller behind a mocked hidraw
// node: the real executable with its real udev and hidraw code, in a real
// window, clicked through its screens. One row per way a transfer can go: a
// good run, the controller pulled during the data, a wrong answer, a silent
// controller, a damaged update file, a controller plugged in late, an update
// file rewritten or removed between the ready screen and "Start"; a
// two-interface controller whose lower interface another updater holds; a
// second start handing over its update file, on the ready screen or during
// the transfer; the window manager's close request on the ready screen (it quits)
// and during the transfer (refused with a word on why; the transfer goes on).
// Each row checks the final screen's picture and buttons (or the exit after a
// close request), what the controller received, and the exit status after the
// final "OK".
//
//   qmx_hid_transfer_run UPDATER ARTIFACT_DIR [ROW | desktop]
//
// Runs under umockdev-wrapper with DISPLAY set (see hid_transfer_test.sh).
// Prints "ok:" lines and the transfer's figures per row, runs every transfer
// row (or only ROW, or every desktop row) and exits non-zero when any row
// failed.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MockHidBus.h"
#include "MockedController.h"
#include "SimController.h"
#include "UpdBuilder.h"
#include "includes.h"

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Step = SimController::Step;
using Fault = SimController::Fault;

constexpr size_t kReportSize = 64;

// Places in the 420 x 170 window.
const juce::Rectangle<int> kWindow { 0, 0, 420, 170 };
const juce::Rectangle<int> kIconArea { 20, 15, 64, 64 };
const juce::Rectangle<int> kRightSlot { 300, 130, 100, 20 };
const juce::Rectangle<int> kLeftSlot { 190, 130, 100, 20 };
// Beside the icon, below the first line of text: the update steps of the
// failure screen are there, the one-line file error is not.
const juce::Rectangle<int> kBelowFirstLine { 105, 40, 295, 80 };
// Under the instructions of the no-controller screen, left of "Close": why
// a controller that is plugged in is not taken.
const juce::Rectangle<int> kReasonArea { 20, 126, 275, 42 };
// Below the progress bar, empty while an update runs, until a close request
// is refused there.
const juce::Rectangle<int> kBelowProgressBar { 20, 125, 380, 40 };
constexpr int kRightSlotClickX = 350;
constexpr int kLeftSlotClickX = 240;
constexpr int kButtonClickY = 140;

std::string shell(const std::string& command)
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

// What a mock on the bus whose address the variable holds lists, as busctl
// prints it; a listing that cannot be read fails the row.
std::string mockListing(const char* addressVariable, const std::string& service, const std::string& path,
                        const char* method)
{
    const char* bus = std::getenv(addressVariable);

    if (bus == nullptr || *bus == 0)
        fail(std::string("no ") + addressVariable + " to read " + service + "'s " + method + " on");

    const std::string command = std::string("busctl --address='") + bus + "' call " + service + " " + path
                              + " org.freedesktop.DBus.Mock " + method + " 2>&1";
    std::string output;
    int status = -1;

    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        std::array<char, 256> chunk {};

        while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr)
            output += chunk.data();

        status = ::pclose(pipe);
    }

    if (status != 0)
        fail("cannot read " + service + "'s " + method + ": " + output);

    while (!output.empty() && output.back() == '\n')
        output.pop_back();

    return output;
}

// The locks held on the run's mocked logind, as (what, who, why, mode).
std::string sleepLocks()
{
    return mockListing("DBUS_SYSTEM_BUS_ADDRESS", "org.freedesktop.login1", "/org/freedesktop/login1", "Locks");
}

// The desktop's logout inhibitions: the portal's on the run's session bus,
// as (window, flags, reason), or GNOME's on the bus the row gives the
// updater instead, as (app, X window, reason, flags).
std::string logoutInhibitions(bool gnomeSession)
{
    return gnomeSession ? mockListing("QMX_GNOME_SESSION_BUS_ADDRESS", "org.gnome.SessionManager",
                                      "/org/gnome/SessionManager", "Inhibitions")
                        : mockListing("DBUS_SESSION_BUS_ADDRESS", "org.freedesktop.portal.Desktop",
                                      "/org/freedesktop/portal/desktop", "Inhibitions");
}

// The session bus with GNOME's session manager and no portal on it.
std::string gnomeSessionBus()
{
    const char* bus = std::getenv("QMX_GNOME_SESSION_BUS_ADDRESS");

    if (bus == nullptr || *bus == 0)
        fail("no QMX_GNOME_SESSION_BUS_ADDRESS to run the updater on");

    return bus;
}

bool startsAndEnds(const std::string& text, const std::string& start, const std::string& end)
{
    return text.size() > start.size() + end.size() && text.compare(0, start.size(), start) == 0
        && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// While the controller is written, the updater's blocking lock on sleep,
// shutdown and the lid switch is the only one held.
bool holdsTheSleepLock(const std::string& locks)
{
    return startsAndEnds(locks, "a(ssss) 1 \"sleep:shutdown:handle-lid-switch\" \"QMXUpdateProgram\" \"",
                         "\" \"block\"");
}

bool holdsNoSleepLock(const std::string& locks) { return locks == "a(ssss) 0"; }

// ... and the desktop holds off logout, user switching, suspend and idle
// (15) for it alone, pointing at its window (xdotool's decimal id).
bool holdsTheLogoutInhibitor(const std::string& inhibitions, bool gnomeSession, const std::string& window)
{
    const unsigned long id = std::stoul(window);
    char portalName[32];
    std::snprintf(portalName, sizeof portalName, "x11:%lx", id);
    return gnomeSession
             ? startsAndEnds(inhibitions, "a(susu) 1 \"QMXUpdateProgram\" " + std::to_string(id) + " \"", "\" 15")
             : startsAndEnds(inhibitions, std::string("a(sus) 1 \"") + portalName + "\" 15 \"", "\"");
}

bool holdsNoLogoutInhibitor(const std::string& inhibitions, bool gnomeSession)
{
    return inhibitions == (gnomeSession ? "a(susu) 0" : "a(sus) 0");
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Updater
{
public:
    // changed: "NAME=value" entries that replace the variable of that name in
    // this process's environment.
    // onTerminal: started from a terminal (a pseudo-terminal whose output
    // goes to the log), which hangUp() closes.
    Updater(const fs::path& executable, const fs::path& log, const std::vector<std::string>& arguments = {},
            const std::vector<std::string>& changed = {}, bool onTerminal = false)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string path = executable.string();
        std::vector<char*> argv { const_cast<char*>(path.c_str()) };

        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));

        argv.push_back(nullptr);

        std::vector<std::string> variables = changed;

        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string variable = *e;
            const auto name = variable.substr(0, variable.find('=') + 1);
            const bool replaced = std::any_of(changed.begin(), changed.end(), [&](const std::string& entry) {
                return entry.compare(0, name.size(), name) == 0;
            });

            if (!replaced)
                variables.push_back(variable);
        }

        std::vector<char*> envp;

        for (auto& variable : variables)
            envp.push_back(variable.data());

        envp.push_back(nullptr);

        if (onTerminal)
            startOnTerminal(path, argv, envp, log);
        else if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;

        posix_spawn_file_actions_destroy(&actions);
    }

    // The terminal it was started from is closed, as when its window is
    // shut: the kernel hangs the terminal up and sends SIGHUP.
    void hangUp()
    {
        m_hangUp = true;

        if (!waitFor([this] { return m_hungUp.load(); }, 10000))
            fail("the terminal could not be closed");
    }

    ~Updater()
    {
        if (running())
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }

        m_hangUp = true;

        if (m_terminalReader.joinable())
            m_terminalReader.join();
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
    void startOnTerminal(const std::string& path, std::vector<char*>& argv, std::vector<char*>& envp,
                         const fs::path& log)
    {
        int terminal = -1;
        m_pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);

        if (m_pid == 0)
        {
            ::execve(path.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }

        if (m_pid < 0)
            return;

        // The terminal is read until it is closed, and closed only here: a
        // close while another thread reads it would not hang it up.
        m_terminalReader = std::thread([this, terminal, log] {
            std::ofstream out(log);
            pollfd fd { terminal, POLLIN, 0 };

            while (!m_hangUp)
            {
                if (::poll(&fd, 1, 50) <= 0 || (fd.revents & POLLIN) == 0)
                    continue;

                char buffer[1024];
                const ssize_t count = ::read(terminal, buffer, sizeof buffer);

                if (count > 0)
                    out.write(buffer, count).flush();
            }

            ::close(terminal);
            m_hungUp = true;
        });
    }

    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
    std::atomic<bool> m_hangUp { false };
    std::atomic<bool> m_hungUp { false };
    std::thread m_terminalReader;
};

// Under GNOME Shell on Wayland the updater runs on Xwayland, which ignores
// XTest input: there the pointer and the keys are the shell's own, driven
// through its Eval on the bus the desktop script names (QMX_SHELL_BUS), and
// placed by the shell's view of the window (Xwayland's coordinates are not
// the screen's). Everywhere else, xdotool.
std::string shellBus()
{
    const char* bus = std::getenv("QMX_SHELL_BUS");
    return bus != nullptr ? bus : "";
}

// JavaScript run in the shell with the X window (xdotool's decimal id) as
// `w`, the shell's window; the script must not hold a single quote.
std::string shellEval(const std::string& window, const std::string& script)
{
    char description[32];
    std::snprintf(description, sizeof description, "0x%lx", std::stoul(window));
    const std::string program =
        "(function () { const Clutter = imports.gi.Clutter; const GLib = imports.gi.GLib; "
        "const seat = Clutter.get_default_backend().get_default_seat(); "
        "if (!global.qmxPointer) global.qmxPointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE); "
        "if (!global.qmxKeys) global.qmxKeys = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); "
        "const w = global.display.list_all_windows().find(w => w.get_description() === \"" + std::string(description)
        + "\"); if (!w) return \"no window\"; " + script + " })()";
    return shell("gdbus call --address '" + shellBus()
                 + "' --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval '" + program
                 + "' 2>&1");
}

// The evdev code of a key as xdotool names it, or of a character as typed
// on a US keyboard, with whether Shift goes with it; 0 when unknown.
int evdevCode(const std::string& name, bool& shift)
{
    static const std::map<std::string, int> named { { "Return", 28 }, { "Escape", 1 }, { "Tab", 15 },
                                                     { "space", 57 }, { "ctrl", 29 }, { "shift", 42 },
                                                     { "alt", 56 } };
    shift = false;
    if (const auto found = named.find(name); found != named.end())
        return found->second;
    if (name.size() != 1)
        return 0;
    const char c = name[0];
    static const std::string rows[] = { "1234567890-=", "qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./" };
    static const std::string shifted[] = { "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?" };
    static const int firstCode[] = { 2, 16, 30, 44 };
    for (int row = 0; row < 4; ++row)
    {
        if (const auto at = rows[row].find(c); at != std::string::npos)
            return firstCode[row] + static_cast<int>(at);
        if (const auto at = shifted[row].find(c); at != std::string::npos)
        {
            shift = true;
            return firstCode[row] + static_cast<int>(at);
        }
    }
    return 0;
}

// Presses the keys, one after another, each down and up, on the activated
// window; a key of "ctrl+l" holds Ctrl for it.
void shellKeys(const std::string& window, const std::vector<std::string>& keys)
{
    std::string events;
    for (const auto& key : keys)
    {
        std::vector<int> held;
        std::string last = key;
        for (std::size_t plus; (plus = last.find('+')) != std::string::npos && last.size() > 1;)
        {
            bool ignored = false;
            held.push_back(evdevCode(last.substr(0, plus), ignored));
            last = last.substr(plus + 1);
        }
        bool shift = false;
        const int code = evdevCode(last, shift);
        if (code == 0)
            fail("no key code for " + key);
        if (shift)
            held.push_back(42);
        for (const int modifier : held)
            events += "[" + std::to_string(modifier) + ", 1], ";
        events += "[" + std::to_string(code) + ", 1], [" + std::to_string(code) + ", 0], ";
        for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier)
            events += "[" + std::to_string(*modifier) + ", 0], ";
    }
    const auto answer = shellEval(window, "w.activate(global.get_current_time()); let t = GLib.get_monotonic_time(); "
                                          "for (const [code, down] of [" + events + "]) { "
                                          "global.qmxKeys.notify_key(t, code, down ? Clutter.KeyState.PRESSED : "
                                          "Clutter.KeyState.RELEASED); t += 2000; } return \"keys\";");
    if (answer.find("keys") == std::string::npos)
        fail("the shell did not take the keys: " + answer);
}

void click(const std::string& window, int x, int y)
{
    if (!shellBus().empty())
    {
        const auto answer = shellEval(
            window, "w.activate(global.get_current_time()); const c = w.frame_rect_to_client_rect(w.get_frame_rect()); "
                    "const t = GLib.get_monotonic_time(); global.qmxPointer.notify_absolute_motion(t, c.x + "
                + std::to_string(x) + ", c.y + " + std::to_string(y)
                + "); global.qmxPointer.notify_button(t + 2000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED); "
                  "global.qmxPointer.notify_button(t + 4000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED); "
                  "return \"clicked\";");
        if (answer.find("clicked") == std::string::npos)
            fail("the shell did not click: " + answer);
        return;
    }
    // As a person clicks: once the window manager has made the window the
    // active one. Right after the window maps, or after its dialog closes,
    // the window manager is still handing the focus over, and a press it
    // takes for itself meanwhile (to activate the window) may not reach it.
    // A window that stays inactive is clicked all the same.
    waitFor(
        [&] {
            const auto active = shell("xprop -root _NET_ACTIVE_WINDOW");
            const auto at = active.find("0x");
            return at != std::string::npos && std::stoul(active.substr(at), nullptr, 16) == std::stoul(window);
        },
        5000);
    shell("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y)
        + " click 1");
}

// Where each thread of a process is: per thread its name, then its
// frames' functions.
std::string threadsOf(pid_t pid)
{
    return shell("timeout 30 gdb -batch -p " + std::to_string(pid) + " -ex 'thread apply all bt 12' 2>/dev/null"
                 + " | awk '/^Thread/ { match($0, /\"[^\"]*\"/); printf \"| %s:\", substr($0, RSTART, RLENGTH) }"
                 + " /^#/ { f = ($3 == \"in\") ? $4 : $2; printf \" %s\", f }'");
}

// For a click that seems to have gone nowhere: where the pointer is, which
// window has the focus, and where the threads of the window's program are.
std::string pointerAndFocus(const std::string& window)
{
    const auto owner = shell("xprop -id " + window + " _NET_WM_PID 2>/dev/null");
    const auto at = owner.find("= ");
    const std::string threads = at == std::string::npos ? "?" : threadsOf(std::stoi(owner.substr(at + 2)));
    return "; pointer: " + shell("xdotool getmouselocation 2>/dev/null") + "; "
         + shell("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null") + "; the window's threads: [" + threads + "]";
}

// The whole screen into file: on Wayland through the compositor, which alone
// sees the whole of it (GNOME Shell's Screenshot, or the program the desktop
// script names in QMX_SCREEN_SHOT).
void screenshotOfScreen(const fs::path& file)
{
    const char* program = std::getenv("QMX_SCREEN_SHOT");
    if (!shellBus().empty())
        shell("gdbus call --address '" + shellBus()
              + "' --dest org.gnome.Shell --object-path /org/gnome/Shell/Screenshot "
                "--method org.gnome.Shell.Screenshot.Screenshot false false '"
              + fs::absolute(file).string() + "' >/dev/null 2>&1");
    else if (program != nullptr)
        shell("timeout 20 '" + std::string(program) + "' '" + fs::absolute(file).string() + "' >/dev/null 2>&1");
    else
        shell("import -window root '" + file.string() + "'");
}

// Makes the window the active one, as a click on it would.
void activate(const std::string& window)
{
    if (!shellBus().empty())
        shellEval(window, "w.activate(global.get_current_time()); return \"active\";");
    else
        shell("xdotool windowactivate --sync " + window);
}

// Types the text into the window.
void typeInto(const std::string& window, const std::string& text)
{
    if (!shellBus().empty())
    {
        std::vector<std::string> keys;
        for (const char c : text)
            keys.push_back(std::string(1, c));
        shellKeys(window, keys);
        return;
    }
    shell("xdotool windowactivate --sync " + window + " type --delay 20 '" + text + "'");
}

// The updater's visible window of 420 x 170, or nothing yet. Other windows
// of the process may come and go while the toolkit starts up.
std::string mainWindowOf(pid_t pid)
{
    const auto found = shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    std::size_t at = 0;

    while (at < found.size())
    {
        const auto end = std::min(found.find('\n', at), found.size());
        const auto window = found.substr(at, end - at);
        at = end + 1;

        if (shell("timeout 5 xdotool getwindowgeometry " + window + " 2>/dev/null").find("Geometry: 420x170")
            != std::string::npos)
            return window;
    }

    return {};
}

juce::Image screenshot(const std::string& window, const fs::path& file)
{
    // A capture can hang on a window that is going away.
    shell("timeout 5 import -window " + window + " " + file.string() + " 2>/dev/null");
    return juce::ImageFileFormat::loadFrom(juce::File(file.string()));
}

bool isWarningYellow(juce::Colour c) { return c.getRed() > 190 && c.getGreen() > 170 && c.getBlue() < 130; }

bool isBackground(juce::Colour c)
{
    return std::abs(c.getRed() - 0xEA) < 6 && std::abs(c.getGreen() - 0xEA) < 6 && std::abs(c.getBlue() - 0xEA) < 6;
}

bool isNotBackground(juce::Colour c) { return !isBackground(c); }

bool isInk(juce::Colour c) { return c.getRed() < 110 && c.getGreen() < 110 && c.getBlue() < 110; }

// The blue ring of the keyboard's focus mark on a button.
bool isMarkBlue(juce::Colour c) { return c.getBlue() > c.getRed() + 60 && c.getBlue() > c.getGreen() + 30; }

int countPixels(const juce::Image& image, juce::Rectangle<int> area, bool (*test)(juce::Colour))
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom() && y < image.getHeight(); ++y)
        for (int x = area.getX(); x < area.getRight() && x < image.getWidth(); ++x)
            count += test(image.getPixelAt(x, y)) ? 1 : 0;

    return count;
}

bool nearlyEqual(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) <= 8 && std::abs(a.getGreen() - b.getGreen()) <= 8
        && std::abs(a.getBlue() - b.getBlue()) <= 8;
}

// How many pixels of area in a differ from the same-sized area at b's place
// in image b (by more than the odd level of anti-aliasing); every pixel
// counts when either image is missing.
int differingPixels(const juce::Image& a, juce::Rectangle<int> areaA, const juce::Image& b, juce::Point<int> atB)
{
    if (a.isNull() || b.isNull())
        return areaA.getWidth() * areaA.getHeight();

    int count = 0;

    for (int y = 0; y < areaA.getHeight(); ++y)
        for (int x = 0; x < areaA.getWidth(); ++x)
            count += nearlyEqual(a.getPixelAt(areaA.getX() + x, areaA.getY() + y), b.getPixelAt(atB.x + x, atB.y + y))
                       ? 0
                       : 1;

    return count;
}

// The same picture in two places or two screenshots; two different button
// captions differ in some two hundred pixels.
bool samePicture(const juce::Image& a, juce::Rectangle<int> areaA, const juce::Image& b, juce::Rectangle<int> areaB)
{
    return differingPixels(a, areaA, b, areaB.getPosition()) == 0;
}

// The screens a row passes through, told apart by what the user sees: the
// warning picture, which button slots are taken and by which caption, and
// text beside the picture below its first line.
enum class Screen { language, noController, ready, complete, failed, fileError, notFound };

const char* nameOf(Screen screen)
{
    switch (screen)
    {
        case Screen::language: return "language selection";
        case Screen::noController: return "controller not recognized";
        case Screen::ready: return "ready";
        case Screen::complete: return "complete";
        case Screen::failed: return "failed";
        case Screen::fileError: return "update file error";
        case Screen::notFound: return "no update file";
    }

    return "?";
}

// The language screen as this run drew it: its right-hand button, "OK", is
// the picture that the final screens' single button must show.
struct Captions
{
    juce::Image language;

    bool rightIsOk(const juce::Image& screen) const { return samePicture(screen, kRightSlot, language, kRightSlot); }
};

std::string describe(const juce::Image& screen, const Captions& captions)
{
    if (screen.isNull())
        return "no picture";

    const auto slot = [&](juce::Rectangle<int> area) { return countPixels(screen, area, isNotBackground) > 0; };
    return std::string("warning picture ") + (countPixels(screen, kIconArea, isWarningYellow) > 0 ? "shown" : "absent")
         + ", left slot " + (slot(kLeftSlot) ? "taken" : "empty") + ", right slot "
         + (!slot(kRightSlot) ? "empty" : captions.rightIsOk(screen) ? "\"OK\"" : "not \"OK\"") + ", "
         + std::to_string(countPixels(screen, kBelowFirstLine, isInk)) + " ink pixels below the first line";
}

bool shows(Screen expected, const juce::Image& screen, const Captions& captions)
{
    if (screen.isNull() || screen.getWidth() != 420 || screen.getHeight() != 170)
        return false;

    const bool icon = countPixels(screen, kIconArea, isWarningYellow) > 0;
    const bool left = countPixels(screen, kLeftSlot, isNotBackground) > 0;
    const bool right = countPixels(screen, kRightSlot, isNotBackground) > 0;
    const bool moreText = countPixels(screen, kBelowFirstLine, isInk) > 0;
    // Two distinct captions on a screen: the left one is not the right one.
    const bool twoCaptions = !samePicture(screen, kLeftSlot, screen, kRightSlot);

    switch (expected)
    {
        case Screen::language: return !icon && left && right && twoCaptions;
        // "Close" alone on the right.
        case Screen::noController: return icon && !left && right && !captions.rightIsOk(screen) && moreText;
        // "Close" on the left, "Start" on the right.
        case Screen::ready: return !icon && left && right && twoCaptions && !captions.rightIsOk(screen);
        case Screen::complete: return !icon && !left && captions.rightIsOk(screen);
        case Screen::failed: return icon && !left && captions.rightIsOk(screen) && moreText;
        case Screen::fileError: return icon && !left && captions.rightIsOk(screen) && !moreText;
        // "Choose File…" on the left, "Close" on the right.
        case Screen::notFound: return icon && left && right && twoCaptions && !captions.rightIsOk(screen);
    }

    return false;
}

// What the controller is to have received by the end.
// What the user does besides clicking through the screens.
enum class Meanwhile
{
    nothing,
    secondStartOnReady,        // starts the updater again with another update file
    secondStartDuringTransfer, // the same while the controller holds back an answer, and once it ended
    closeOnReady,              // the window manager's close request
    closeDuringTransfer,       // the same while the controller holds back an answer
    anotherUpdaterHolds,       // the controller has two interfaces; another process locks the lower
    // GNOME's session manager on the session bus, and no portal; the locks
    // are looked at while the controller holds back an answer.
    gnomeSessionDuringTransfer,
    // Started from the menu, with no update file beside the program: the
    // file is chosen, after one chooser is cancelled, by mouse or by keys.
    chooserByMouse,
    chooserByKeyboard,
    // By keys, Return held on in the chooser as people hold it, then in
    // another program's dialog in front of the ready screen: its repeats
    // reach the window once the other window has gone, and must not press
    // Start.
    returnHeldFromChooser,
    // The same by mouse with neither zenity nor kdialog to be found: the
    // toolkit's own chooser.
    toolkitChooser,
    // The same with a kdialog that fails without showing a dialog: the
    // toolkit's chooser opens after it, rather than the no-file screen.
    toolkitChooserAfterFailedDialog,
    // The same with the desktop portal (xdg-desktop-portal and its GTK
    // backend) on a session bus of the row's own: its dialog is transient
    // for the window, which stays above others, and a second start while it
    // is open leaves it in front.
    portalChooser,
    // Started from a terminal, which is closed while the controller holds
    // back an answer.
    terminalClosedDuringTransfer,
    // Ctrl-Z in the terminal it was started from (SIGTSTP) while the
    // controller holds back an answer: the transfer goes on.
    jobStopDuringTransfer,
    // The display stops answering (the X server stopped) while the
    // controller holds back an answer; the whole transfer ends before it
    // answers again.
    displayStalledDuringTransfer
};

// What happens to the update file while the ready screen is shown.
enum class FileAfterReady
{
    kept,
    rewritten, // other data in two flagged blocks, with checksums of their own
    removed
};

struct Row
{
    const char* name;
    bool damagedFile;      // the last block's checksum does not match
    bool pluggedAtStart;   // otherwise plugged in on the "not recognized" screen
    Step faultStep;
    int faultOccurrence;   // -1: none
    Fault fault;           // removal: pulled, and plugged back in a second later
    Screen ending;
    Record record;
    // From the click that starts the last phase ("Start", or "OK" for the
    // damaged file) to the final screen; after a close request, to the end.
    double notBeforeSeconds;
    double withinSeconds;
    Meanwhile meanwhile = Meanwhile::nothing;
    FileAfterReady fileAfterReady = FileAfterReady::kept;
};

// The silent row waits out the real 10 s reply limit once; every other row
// must end far sooner, the pulled one too: the pull wakes the waiting
// transfer, and nothing sent after it is waited for (without that it would
// wait 180 s, or 10 s for a finish message that cannot go out).
const Row kRows[] = {
    { "complete", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0, 10 },
    { "complete-gnome-session", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0,
      10, Meanwhile::gnomeSessionDuringTransfer },
    { "pulled-during-data", false, true, Step::data, 2, Fault::removal, Screen::failed, Record::upToFault, 0, 5 },
    { "wrong-answer-to-data", false, true, Step::data, 4, Fault::wrongCode, Screen::failed,
      Record::upToFaultThenFinish, 0, 8 },
    { "silent-controller", false, true, Step::blockTable, 0, Fault::noAnswer, Screen::failed, Record::upToFault, 9.8,
      16 },
    { "damaged-update-file", true, true, Step::data, -1, Fault::none, Screen::fileError, Record::nothing, 0, 8 },
    { "plugged-in-after-start", false, false, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0,
      10 },
    // The file no longer holds what was checked at start-up: the controller
    // must not even be told to expect an update.
    { "file-rewritten-before-start", false, true, Step::data, -1, Fault::none, Screen::failed, Record::nothing, 0, 8,
      Meanwhile::nothing, FileAfterReady::rewritten },
    { "file-removed-before-start", false, true, Step::data, -1, Fault::none, Screen::failed, Record::nothing, 0, 8,
      Meanwhile::nothing, FileAfterReady::removed },
    // One updater per controller, whichever interface the other one holds.
    { "held-by-another-updater", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0,
      10, Meanwhile::anotherUpdaterHolds },
    // A closed terminal is nobody's decision to stop: every block still goes.
    { "terminal-closed-during-transfer", false, true, Step::data, -1, Fault::none, Screen::complete,
      Record::everything, 0, 10, Meanwhile::terminalClosedDuringTransfer },
    // Neither a paused job nor a busy window sets the controller's pace.
    { "job-stopped-during-transfer", false, true, Step::data, -1, Fault::none, Screen::complete,
      Record::everything, 0, 10, Meanwhile::jobStopDuringTransfer },
    { "display-stalled-during-transfer", false, true, Step::data, -1, Fault::none, Screen::complete,
      Record::everything, 0, 10, Meanwhile::displayStalledDuringTransfer },
};

// The desktop's ways into a running updater, run on their own ("desktop"):
// a second start hands over its file, the close request quits before Start
// and is refused until the transfer has ended. The row that closes on the
// ready screen has no final screen; the window goes.
const Row kDesktopRows[] = {
    { "second-start-on-ready", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0, 10,
      Meanwhile::secondStartOnReady },
    { "second-start-during-transfer", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything,
      0, 10, Meanwhile::secondStartDuringTransfer },
    { "close-on-ready", false, true, Step::data, -1, Fault::none, Screen::ready, Record::nothing, 0, 10,
      Meanwhile::closeOnReady },
    // The controller must not be left half-written: every block still goes.
    { "close-during-transfer", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0, 10,
      Meanwhile::closeDuringTransfer },
    { "chooser-by-mouse", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0, 10,
      Meanwhile::chooserByMouse },
    { "chooser-by-keyboard", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0, 10,
      Meanwhile::chooserByKeyboard },
    { "return-held-from-chooser", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0,
      10, Meanwhile::returnHeldFromChooser },
    { "chooser-of-the-toolkit", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0, 10,
      Meanwhile::toolkitChooser },
    { "chooser-of-the-portal", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything, 0, 10,
      Meanwhile::portalChooser },
    { "chooser-after-a-failed-dialog", false, true, Step::data, -1, Fault::none, Screen::complete, Record::everything,
      0, 10, Meanwhile::toolkitChooserAfterFailedDialog },
};

// The answer held back while a second start comes: one inside the data.
constexpr int kHeldAnswer = 6;

// How long Return is held to confirm the chooser, as people hold it.
constexpr int kReturnHeldMs = 1500;

// The file a second start hands over: another version, other blocks.
UpdBuilder otherUpdateFile()
{
    UpdBuilder builder;
    builder.version(204).blockLengths({ 70, 0, 200, 62, 0, 0, 0, 130 }, 0b10001101);
    return builder;
}

std::vector<Sent> expectedRecord(const Row& row, UpdBuilder& builder)
{
    return expectedRecord(row.record, row.faultStep, row.faultOccurrence, builder);
}

class RowRun
{
public:
    RowRun(const Row& row, const fs::path& updater, const fs::path& artifacts,
           std::map<Screen, juce::Image>& finalScreens)
        : m_row(row), m_updater(updater), m_artifacts(artifacts / row.name), m_finalScreens(finalScreens),
          m_builder(updateFile(row.damagedFile))
    {
        fs::create_directories(m_artifacts);
    }

    void run()
    {
        const fs::path executable = prepareFolder();

        if (m_row.pluggedAtStart)
            m_plugged = std::make_unique<PluggedController>(m_bus, m_nextNode++);

        if (m_row.faultOccurrence >= 0)
            m_plugged->controller.setFault(m_row.faultStep, m_row.faultOccurrence, m_row.fault);

        std::unique_ptr<NodeLock> otherUpdater;

        if (m_row.meanwhile == Meanwhile::anotherUpdaterHolds)
        {
            addSecondInterface();
            otherUpdater = std::make_unique<NodeLock>(m_plugged->device.devnode);
        }

        // Without zenity and kdialog on the search path, the toolkit's own
        // chooser opens; "which", that looks for them, stays. A kdialog that
        // fails as one that cannot reach the display does.
        std::vector<std::string> changed;

        if (toolkitChooserOpens())
        {
            fs::create_directories(m_folder.path / "bin");
            fs::create_symlink(shell("command -v which"), m_folder.path / "bin" / "which");
            changed.push_back("PATH=" + (m_folder.path / "bin").string());
        }

        if (m_row.meanwhile == Meanwhile::toolkitChooserAfterFailedDialog)
        {
            const fs::path failing = m_folder.path / "bin" / "kdialog";
            std::ofstream(failing) << "#!/bin/sh\necho 'kdialog: cannot connect to the display' >&2\nexit 3\n";
            fs::permissions(failing, fs::perms::owner_all);
        }

        if (onGnomeSession())
            changed.push_back("DBUS_SESSION_BUS_ADDRESS=" + gnomeSessionBus());

        if (m_row.meanwhile == Meanwhile::portalChooser)
            changed.push_back("DBUS_SESSION_BUS_ADDRESS=" + startPortalBus());

        Updater app(executable, m_artifacts / "updater.log", {}, changed,
                    m_row.meanwhile == Meanwhile::terminalClosedDuringTransfer);

        if (app.pid() <= 0)
            fail("cannot start the updater");

        std::string window;
        waitFor([&] { return !(window = mainWindowOf(app.pid())).empty() || !app.running(); }, 20000);

        if (window.empty())
            fail("the updater's window did not appear");

        // Its captions are the reference for the "OK" of the final screens.
        m_captions.language = expectFirstScreen(window);
        juce::Image ready;
        auto lastClick = Clock::now();

        if (choosesFile())
            ready = chooseTheFile(app.pid(), window);
        else
        {
            lastClick = clickOnce(window, kRightSlotClickX, kButtonClickY);

            if (m_row.damagedFile)
                return finish(app, window, lastClick);

            ready = readyAfterOk(window, otherUpdater);
        }

        std::printf("ok: [%s] \"OK\" led to the ready screen\n", m_row.name);

        if (m_row.meanwhile == Meanwhile::closeOnReady)
            return closeAndExpectExit(app, window);

        if (m_row.meanwhile == Meanwhile::secondStartOnReady)
            handOverOnReady(window, ready);

        if (m_row.meanwhile == Meanwhile::secondStartDuringTransfer
            || m_row.meanwhile == Meanwhile::closeDuringTransfer
            || m_row.meanwhile == Meanwhile::terminalClosedDuringTransfer
            || m_row.meanwhile == Meanwhile::jobStopDuringTransfer
            || m_row.meanwhile == Meanwhile::displayStalledDuringTransfer || onGnomeSession())
            m_plugged->peer->holdAnswerTo(kHeldAnswer);

        changeFileAfterReady();
        lastClick = pressRightOnce(window);

        if (m_row.fault == Fault::removal)
            pullAndPlugBackIn(window);

        if (m_row.meanwhile == Meanwhile::secondStartDuringTransfer)
        {
            handOverDuringTransfer(window);
            lastClick = Clock::now();
        }

        if (onGnomeSession())
        {
            if (!waitFor([&] { return m_plugged->peer->holding(); }, 10000))
                fail("the transfer never reached the answer held back");

            expectSleepLockHeld(window);
            m_plugged->peer->release();
            lastClick = Clock::now();
        }

        if (m_row.meanwhile == Meanwhile::closeDuringTransfer)
        {
            closeDuringTransfer(app, window);
            lastClick = Clock::now();
        }

        if (m_row.meanwhile == Meanwhile::terminalClosedDuringTransfer)
        {
            if (!waitFor([&] { return m_plugged->peer->holding(); }, 10000))
                fail("the transfer never reached the answer held back");

            app.hangUp();
            m_plugged->peer->release();
            lastClick = Clock::now();
        }

        if (m_row.meanwhile == Meanwhile::jobStopDuringTransfer)
        {
            if (!waitFor([&] { return m_plugged->peer->holding(); }, 10000))
                fail("the transfer never reached the answer held back");

            // What Ctrl-Z in its terminal sends it.
            ::kill(app.pid(), SIGTSTP);
            m_plugged->peer->release();
            lastClick = Clock::now();
        }

        if (m_row.meanwhile == Meanwhile::displayStalledDuringTransfer)
        {
            stallTheDisplayDuringTheTransfer();
            lastClick = Clock::now();
        }

        finish(app, window, lastClick);
    }

private:
    // With the X server stopped, the window's message thread soon waits on
    // it; the controller's answers must reach the transfer all the same.
    void stallTheDisplayDuringTheTransfer()
    {
        const char* server = std::getenv("QMX_X_SERVER_PID");
        const pid_t display = server != nullptr ? static_cast<pid_t>(std::atoi(server)) : 0;

        if (display <= 0)
            fail("no X server to stop");

        if (!waitFor([&] { return m_plugged->peer->holding(); }, 10000))
            fail("the transfer never reached the answer held back");

        ::kill(display, SIGSTOP);
        m_plugged->peer->release();
        const bool ended = waitFor(
            [&] {
                const auto answers = m_plugged->controller.answered();
                return !answers.empty() && answers.back()[0] == 0xFC;
            },
            60000);
        ::kill(display, SIGCONT);

        if (!ended)
            fail("the transfer did not end while the display was stopped; the controller received "
                 + listOf(recordOf(m_plugged->controller)));
    }

    // The ready screen after the language's OK, the controller plugged in
    // then or at the start (and let go by another updater first).
    juce::Image readyAfterOk(const std::string& window, std::unique_ptr<NodeLock>& otherUpdater)
    {
        juce::Image ready;

        if (!m_row.pluggedAtStart)
        {
            const auto notRecognized = expectScreen(window, Screen::noController, "2-not-recognized", 5000);
            m_plugged = std::make_unique<PluggedController>(m_bus, m_nextNode++);
            ready = expectScreen(window, Screen::ready, "3-ready", 5000);

            // The caption "Close" moves from the right-hand slot to the left.
            if (!samePicture(notRecognized, kRightSlot, ready, kLeftSlot))
                fail("the ready screen's left button is not the \"Close\" of the screen before");
        }
        else
        {
            if (otherUpdater != nullptr)
            {
                expectNotTakenWhileHeld(window);
                otherUpdater.reset();
            }

            ready = expectScreen(window, Screen::ready, "2-ready", 5000);
        }

        return ready;
    }

    // The screen, on whichever window the updater shows now: lowered under
    // the chooser and raised again, the window may be a new one.
    juce::Image expectScreenOf(pid_t updater, std::string& window, Screen screen, const std::string& name)
    {
        juce::Image seen;
        const bool shown = waitFor(
            [&] {
                window = mainWindowOf(updater);
                return !window.empty() && shows(screen, seen = screenshot(window, shot(name)), m_captions);
            },
            10000);

        if (!shown)
            fail(std::string("no ") + nameOf(screen) + " screen within 10 s (see " + name
                 + ".png): " + describe(seen, m_captions) + pointerAndFocus(window));

        return seen;
    }

    bool choosesFile() const
    {
        return m_row.meanwhile == Meanwhile::chooserByMouse || byKeys() || toolkitChooserOpens()
            || m_row.meanwhile == Meanwhile::portalChooser;
    }

    bool toolkitChooserOpens() const
    {
        return m_row.meanwhile == Meanwhile::toolkitChooser
            || m_row.meanwhile == Meanwhile::toolkitChooserAfterFailedDialog;
    }

    bool byKeys() const
    {
        return m_row.meanwhile == Meanwhile::chooserByKeyboard || m_row.meanwhile == Meanwhile::returnHeldFromChooser;
    }

    // The screen's right-hand button (OK, Start): Return in the keyboard's
    // row, a click otherwise.
    void pressRight(const std::string& window)
    {
        if (byKeys())
            pressKey(window, "Return");
        else
            click(window, kRightSlotClickX, kButtonClickY);
    }

    // A click on a button, given once, when the screen it is on has been
    // seen: the time of the click. What comes of it is for the caller to
    // wait for; a click that comes to nothing fails the row there.
    static Clock::time_point clickOnce(const std::string& window, int x, int y)
    {
        click(window, x, y);
        return Clock::now();
    }

    // The same for the right-hand button; by keys, Return once.
    Clock::time_point pressRightOnce(const std::string& window)
    {
        pressRight(window);
        return Clock::now();
    }

    static void pressKey(const std::string& window, const std::string& key)
    {
        if (!shellBus().empty())
            shellKeys(window, { key });
        else
            shell("xdotool windowactivate --sync " + window + " key --clearmodifiers " + key);
    }

    // The chooser's window while one is shown: the portal's, kdialog's or the
    // toolkit's, titled as the updater asks.
    static std::string chooserWindow()
    {
        const auto found = shell("xdotool search --onlyvisible --name '^Choose the update file$' 2>/dev/null");
        return found.substr(0, found.find('\n'));
    }

    // What shows instead of a chooser: the updater's screen, the programs it
    // started, and the end of what it and they printed.
    std::string whyNoChooser(pid_t updater)
    {
        const std::string window = mainWindowOf(updater);
        std::string screen = "no window";

        if (!window.empty())
        {
            const juce::Image seen = screenshot(window, shot("no-chooser"));
            screen = describe(seen, m_captions);

            for (const Screen each : { Screen::language, Screen::noController, Screen::ready, Screen::complete,
                                       Screen::failed, Screen::fileError, Screen::notFound })
                if (shows(each, seen, m_captions))
                    screen = std::string("the ") + nameOf(each) + " screen (" + screen + ")";
        }

        std::ifstream log(m_artifacts / "updater.log");
        std::string printed((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        printed = printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
        std::replace(printed.begin(), printed.end(), '\n', '|');
        return "; the updater shows " + screen + "; its programs: ["
            + shell("ps -o stat=,args= --ppid " + std::to_string(updater) + " | tr '\\n' ';'") + "]; it printed: ["
            + printed + "]";
    }

    // Waits for the chooser and for the window manager to list it above
    // every window of the updater, which stays always on top otherwise; as
    // it opens it also has the keyboard.
    std::string expectChooserInFront(pid_t updater, const std::string& name, bool opening = true)
    {
        std::string chooser;

        if (!waitFor([&] { return !(chooser = chooserWindow()).empty(); }, 20000))
            fail("no file chooser appeared (" + name + ")" + whyNoChooser(updater));

        // Bottom to top: "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x..., 0x...".
        const auto clients = [] {
            const auto stacking = shell("xprop -root _NET_CLIENT_LIST_STACKING");
            std::vector<unsigned long> ids;

            for (std::size_t at = stacking.find("0x"); at != std::string::npos; at = stacking.find("0x", at + 2))
                ids.push_back(std::stoul(stacking.substr(at), nullptr, 16));

            return ids;
        };
        const auto owned = [](unsigned long id, pid_t pid) {
            return shell("xprop -id " + std::to_string(id) + " _NET_WM_PID").find("= " + std::to_string(pid))
                != std::string::npos;
        };
        const unsigned long chooserId = std::stoul(chooser);
        std::string order;
        const bool inFront = waitFor(
            [&] {
                const auto ids = clients();
                const auto at = std::find(ids.begin(), ids.end(), chooserId);
                bool updaterSeen = false;
                bool updaterAbove = false;
                order.clear();

                for (auto id = ids.begin(); id != ids.end(); ++id)
                {
                    const bool mine = owned(*id, updater);
                    order += (id == at ? "chooser " : mine ? "updater " : "other ");
                    updaterSeen = updaterSeen || mine;
                    updaterAbove = updaterAbove || (mine && id > at);
                }

                return at != ids.end() && updaterSeen && !updaterAbove;
            },
            5000);
        screenshotOfScreen(shot(name));

        if (!inFront)
            fail("the chooser is not above the updater's window (" + name + ".png); bottom to top: " + order);

        std::printf("ok: [%s] the file chooser is in front of the updater (%s)\n", m_row.name, name.c_str());

        if (opening)
        {
            std::string active;

            if (!waitFor([&] { return idOf(active = shell("xprop -root _NET_ACTIVE_WINDOW")) == chooserId; }, 10000))
                fail("the chooser does not have the keyboard (" + name + ".png): " + active);

            std::printf("ok: [%s] the file chooser has the keyboard (%s)\n", m_row.name, name.c_str());
        }

        return chooser;
    }

    static std::string property(const std::string& window, const char* name)
    {
        return shell("xprop -id " + window + " " + name + " 2>/dev/null");
    }

    static unsigned long idOf(const std::string& text)
    {
        const auto at = text.find("0x");
        return at == std::string::npos ? 0 : std::stoul(text.substr(at), nullptr, 16);
    }

    // With the portal running, its dialog opens, except on KDE, where the
    // portal's backend would not tie it to the window: kdialog opens there.
    void expectChooserProgram(const std::string& chooser)
    {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        const bool kde = desktop != nullptr && std::string(desktop).find("KDE") != std::string::npos;
        const std::string expected = kde ? "kdialog" : "xdg-desktop-po";
        const auto pid = property(chooser, "_NET_WM_PID");
        const auto at = pid.find("= ");
        std::string program;

        if (at != std::string::npos)
            std::getline(std::ifstream("/proc/" + pid.substr(at + 2, pid.find_first_not_of("0123456789", at + 2) - at - 2)
                                       + "/comm"),
                         program);

        if (program.rfind(expected, 0) != 0)
            fail("the chooser is " + (program.empty() ? pid : program) + "'s, not " + expected + "'s");

        std::printf("ok: [%s] the chooser is %s's\n", m_row.name, program.c_str());
    }

    // The chooser belongs to the updater's window (the window manager keeps
    // it above its parent), which stays kept above other windows.
    void expectTiedTo(const std::string& window, const std::string& chooser)
    {
        const auto transientFor = property(chooser, "WM_TRANSIENT_FOR");

        if (idOf(transientFor) != std::stoul(window))
            fail("the chooser is not transient for the updater's window " + window + ": " + transientFor);

        const auto state = property(window, "_NET_WM_STATE");

        if (state.find("_NET_WM_STATE_ABOVE") == std::string::npos)
            fail("the updater's window is not kept above while its chooser is open: " + state);

        std::printf("ok: [%s] the chooser is transient for the updater's window, which stays above (%s)\n",
                    m_row.name, state.c_str());
    }

    // Another program's dialog, shown and active; it goes with `other`.
    std::string activeOtherProgram(std::unique_ptr<Updater>& other)
    {
        const auto dialogWindow = [] {
            const auto found = shell("xdotool search --onlyvisible --name '^Another program$' 2>/dev/null");
            return found.substr(0, found.find('\n'));
        };
        other = std::make_unique<Updater>("/usr/bin/zenity", m_artifacts / "other-program.log",
                                          std::vector<std::string> { "--info", "--title=Another program",
                                                                     "--text=Done." });
        std::string dialog;

        if (!waitFor([&] { return !(dialog = dialogWindow()).empty(); }, 20000))
            fail("the other program's dialog did not appear");

        activate(dialog);
        return dialog;
    }

    // Another program is activated, then the updater's window: the chooser
    // tied to the window stays above it.
    void expectInFrontAfterActivations(pid_t updater, const std::string& window)
    {
        std::unique_ptr<Updater> other;
        activeOtherProgram(other);
        // Not waited for: a desktop may hand the activation on to the
        // window's own dialog.
        if (!shellBus().empty())
            activate(window);
        else
            shell("xdotool windowactivate " + window + " 2>/dev/null");
        expectChooserInFront(updater, "2-chooser-after-activations", false);
    }

    // Another program takes the keyboard; then the updater is started again
    // with no file: the running one's chooser comes to the front, not the
    // window it belongs to, which would cover the only thing that answers.
    void expectInFrontAfterSecondStart(const std::string& chooser)
    {
        const auto active = [] { return std::to_string(idOf(shell("xprop -root _NET_ACTIVE_WINDOW"))); };
        std::unique_ptr<Updater> other;
        const std::string dialog = activeOtherProgram(other);

        if (!waitFor([&] { return active() == dialog; }, 10000))
            fail("the other program's dialog did not take the keyboard");

        const auto log = m_artifacts / "second-start.log";
        Updater second(m_executable, log);

        if (second.pid() <= 0 || !waitFor([&] { return !second.running(); }, 20000))
            fail("the second start did not end within 20 s");

        if (second.exitStatus() != 0)
            fail("the second start exited with status " + std::to_string(second.exitStatus()));

        std::string now;
        const bool chooserActive = waitFor([&] { return (now = active()) == chooser; }, 10000);
        screenshotOfScreen(shot("2-after-second-start"));

        if (!chooserActive)
            fail("after a second start the active window is " + now + ", not the chooser " + chooser
                 + " (see 2-after-second-start.png)");

        std::printf("ok: [%s] a second start while the chooser is open brings the chooser to the front\n",
                    m_row.name);
    }

    // A session bus of the row's own on which only the desktop portal and
    // its GTK backend can be started, that backend the only one the portal
    // knows: the portal's chooser, free of what the machine's session holds.
    std::string startPortalBus()
    {
        const fs::path folder = m_folder.path / "portal";
        fs::create_directories(folder / "services");
        fs::create_directories(folder / "portals");
        fs::copy_file("/usr/share/xdg-desktop-portal/portals/gtk.portal", folder / "portals" / "gtk.portal");

        for (const char* service : { "org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gtk" })
            fs::copy_file(fs::path("/usr/share/dbus-1/services") / (std::string(service) + ".service"),
                          folder / "services" / (std::string(service) + ".service"));

        const std::string address = "unix:path=" + (folder / "bus").string();
        std::ofstream(folder / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>"
            << address << "</listen>\n  <servicedir>" << (folder / "services").string()
            << "</servicedir>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        // The portal started on demand takes its backends from the bus's
        // environment.
        m_portalBus = std::make_unique<Updater>(
            "/usr/bin/dbus-daemon", m_artifacts / "portal-bus.log",
            std::vector<std::string> { "--nofork", "--nopidfile", "--config-file=" + (folder / "bus.conf").string() },
            std::vector<std::string> { "XDG_DESKTOP_PORTAL_DIR=" + (folder / "portals").string(),
                                       "XDG_CURRENT_DESKTOP=" });

        // Listening once its socket is there; the updater asks it only later.
        if (!waitFor([&] { return fs::exists(folder / "bus"); }, 10000))
            fail("the portal's session bus did not start");

        return address;
    }

    // The chooser's picture changes from the one before and then stays as
    // it is: what a key did to it has been drawn to its end.
    void expectSettledChange(const std::string& chooser, const juce::Image& before, const std::string& name,
                             const std::string& what)
    {
        juce::Image last = before;
        bool changed = false;

        if (!waitFor(
                [&] {
                    const juce::Image seen = screenshot(chooser, shot(name));
                    const bool still = samePicture(last, last.getBounds(), seen, last.getBounds());
                    changed = changed || !still;
                    last = seen;
                    return changed && still;
                },
                10000))
            fail("the file chooser shows " + what + " (see " + name + ".png)");
    }

    // A chooser that shows its labels and buttons: it has laid itself out
    // and takes keys.
    void expectChooserDrawn(const std::string& chooser)
    {
        juce::Image seen;

        if (!waitFor(
                [&] {
                    seen = screenshot(chooser, shot("chooser-drawn"));
                    return seen.isValid() && countPixels(seen, seen.getBounds(), isInk) > 200;
                },
                10000))
            fail("the file chooser never drew itself (see chooser-drawn.png)");
    }

    void expectChooserGone(const std::string& why)
    {
        if (!waitFor([] { return chooserWindow().empty(); }, 10000))
            fail("the file chooser stayed open " + why);
    }

    // Started from the menu with no update file beside the program: the
    // language's OK opens the chooser in front of the window; cancelled, the
    // no-file screen offers it again with "Choose File…", and the file chosen
    // there leads to the ready screen. By keys, only the file's name is typed
    // into the chooser, which finds it only when it opened in the download
    // folder.
    juce::Image chooseTheFile(pid_t updater, std::string& window)
    {
        const bool keys = byKeys();
        const bool held = m_row.meanwhile == Meanwhile::returnHeldFromChooser;
        pressRightOnce(window);
        std::string chooser = expectChooserInFront(updater, "2-chooser");

        // A click on another program and then on the updater's window must
        // not bury the chooser under the window it belongs to.
        if (m_row.meanwhile == Meanwhile::chooserByMouse || m_row.meanwhile == Meanwhile::portalChooser
            || toolkitChooserOpens())
            expectInFrontAfterActivations(updater, window);

        if (m_row.meanwhile == Meanwhile::portalChooser)
        {
            expectChooserProgram(chooser);
            expectTiedTo(window, chooser);
            expectInFrontAfterSecondStart(chooser);
        }

        if (!held)
        {
            pressKey(chooser, "Escape");
            expectChooserGone("after Escape");
            expectScreenOf(updater, window, Screen::notFound, "3-no-file");

            if (keys)
                pressKey(window, "Return");
            else
                clickOnce(window, kLeftSlotClickX, kButtonClickY);

            chooser = expectChooserInFront(updater, "4-chooser-again");
        }

        // Typed into the chooser's location field (Ctrl+L), once the chooser
        // has the keyboard and has drawn itself. By keys the name is
        // relative: only a chooser that opened in the download folder finds
        // it.
        const std::string typed = keys ? "./" + m_chosenFile.filename().string() : m_chosenFile.string();
        bool taken = false;
        expectChooserDrawn(chooser);

        // The toolkit's chooser lists the download folder's one file in its
        // first row: a double-click takes it.
        if (toolkitChooserOpens())
            shell("xdotool mousemove --window " + chooser + " 110 94 click --repeat 2 --delay 80 1");
        else
        {
            // Ctrl+L opens the location field, or takes the keyboard to it:
            // typed into only once the chooser shows that it did (the
            // portal's dialog first leaves its list of recent files).
            const juce::Image before = screenshot(chooser, shot("chooser-before-location"));
            pressKey(chooser, "ctrl+l");
            expectSettledChange(chooser, before, "chooser-location", "no location field after Ctrl+L");
            const juce::Image located = screenshot(chooser, shot("chooser-location"));
            typeInto(chooser, typed);
            // What the chooser makes of the name (its completion) is done.
            expectSettledChange(chooser, located, "chooser-typed", "not the name typed");

            if (held)
                holdReturn(chooser);
            else
                pressKey(chooser, "Return");
        }

        taken = waitFor([] { return chooserWindow().empty(); }, 10000);

        if (!taken)
        {
            screenshot(chooser, shot("chooser-stayed"));
            fail("the file chooser stayed open after " + typed + " was typed into it (see chooser-stayed.png)");
        }

        if (held)
            return expectReadyAfterHeldReturns(window);

        auto ready = expectScreenOf(updater, window, Screen::ready, "5-ready");
        std::printf("ok: [%s] %s chosen after a cancelled chooser\n", m_row.name, typed.c_str());
        return ready;
    }

    // Return held down as a person holds it to confirm, and let go: the
    // display repeats it while it is down (Xvfb from 660 ms on, every 40 ms).
    static void holdReturn(const std::string& window)
    {
        shell("xdotool windowactivate --sync " + window + " keydown Return");
        sleepMs(kReturnHeldMs);
        shell("xdotool keyup Return");
    }

    // Tab, pressed once the held key is let go, puts the mark on the button
    // in the slot once the window has taken every key before it: by then
    // the ready screen must still show, and the controller must have
    // received nothing.
    juce::Image expectStillReady(const std::string& window, juce::Rectangle<int> markedSlot, const std::string& where,
                                 const std::string& name)
    {
        pressKey(window, "Tab");
        juce::Image seen;
        const bool marked = waitFor(
            [&] {
                seen = screenshot(window, shot(name));
                return shows(Screen::ready, seen, m_captions) && countPixels(seen, markedSlot, isMarkBlue) > 50;
            },
            10000);

        if (received() != 0)
            fail("the controller received " + std::to_string(received()) + " reports after Return was held " + where
                 + ": its repeats pressed Start (see " + name + ".png)");

        if (!marked)
            fail("no ready screen with the mark Tab moves after Return was held " + where + " (see " + name
                 + ".png): " + describe(seen, m_captions));

        std::printf("ok: [%s] Return held %d ms %s: the ready screen stays and the controller received nothing\n",
                    m_row.name, kReturnHeldMs, where.c_str());
        return seen;
    }

    // The chooser went at Return's press and the ready screen came while
    // the key repeated. Then another program's dialog, in front of the ready
    // screen, is confirmed with Return held the same way: the window gets
    // the keyboard back with the key down, on the screen it showed all along.
    juce::Image expectReadyAfterHeldReturns(const std::string& window)
    {
        expectStillReady(window, kLeftSlot, "in the chooser", "3-ready-after-chooser");

        const auto dialogWindow = [] {
            const auto found = shell("xdotool search --onlyvisible --name '^Another program$' 2>/dev/null");
            return found.substr(0, found.find('\n'));
        };
        shell("zenity --info --title='Another program' --text='Done.' >/dev/null 2>&1 &");
        std::string dialog;

        if (!waitFor([&] { return !(dialog = dialogWindow()).empty(); }, 20000))
            fail("the other program's dialog did not appear");

        screenshotOfScreen(shot("4-other-program"));
        holdReturn(dialog);

        if (!waitFor([&] { return dialogWindow().empty(); }, 10000))
            fail("the other program's dialog stayed open after Return");

        return expectStillReady(window, kRightSlot, "in another program's dialog", "5-ready-after-dialog");
    }

    fs::path prepareFolder()
    {
        char folderTemplate[] = "/tmp/qmx-hid-transfer-XXXXXX";

        if (::mkdtemp(folderTemplate) == nullptr)
            fail("cannot make a temporary folder");

        m_folder.path = folderTemplate;
        m_executable = m_folder.path / "QMXUpdateProgram";
        fs::copy_file(m_updater, m_executable);

        if (choosesFile())
        {
            // Nothing beside the program: the file lies in the download
            // folder, saved with its extension in capitals.
            const char* configHome = std::getenv("XDG_CONFIG_HOME");
            const fs::path home = std::getenv("HOME");
            const fs::path config = configHome != nullptr && *configHome == '/' ? fs::path(configHome) : home / ".config";
            fs::create_directories(config);
            fs::create_directories(home / "Downloads");
            std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
            m_chosenFile = home / "Downloads" / "QMX-T4_UP.UPD";
        }
        else
            m_chosenFile = m_folder.path / "QMX-T4_UP.upd";

        if (!m_builder.writeTo(m_chosenFile.string()))
            fail("cannot write the update file");

        return m_executable;
    }

    // Starts the updater a second time with another update file, and waits
    // for that start to end: its exit status and what it said.
    std::pair<int, std::string> secondStart(const std::string& name)
    {
        m_otherFile = m_folder.path / "other firmware 2.04.upd";

        if (!fs::exists(m_otherFile) && !otherUpdateFile().writeTo(m_otherFile.string()))
            fail("cannot write the other update file");

        std::string logName = name;
        std::replace(logName.begin(), logName.end(), ' ', '-');
        const auto log = m_artifacts / (logName + ".log");
        Updater second(m_executable, log, { m_otherFile.string() });

        if (second.pid() <= 0 || !waitFor([&] { return !second.running(); }, 20000))
            fail("the " + name + " did not end within 20 s");

        std::ifstream said(log);
        return { second.exitStatus(), std::string(std::istreambuf_iterator<char>(said), {}) };
    }

    // On the ready screen the running updater takes the other file: the
    // screen shows its version, and "Start" sends its blocks.
    void handOverOnReady(const std::string& window, const juce::Image& ready)
    {
        const auto [status, said] = secondStart("second start");

        if (status != 0)
            fail("the second start exited with status " + std::to_string(status) + ": " + said);

        juce::Image seen;

        if (!waitFor(
                [&] {
                    seen = screenshot(window, shot("3-handed-over"));
                    return shows(Screen::ready, seen, m_captions) && !samePicture(seen, kWindow, ready, kWindow);
                },
                5000))
            fail("the ready screen did not change to the handed-over file (see 3-handed-over.png): "
                 + describe(seen, m_captions));

        m_builder = otherUpdateFile();
        std::printf("ok: [%s] the second start exited 0 and the ready screen shows the file it handed over\n",
                    m_row.name);
    }

    // While the controller holds back an answer, a second start is refused:
    // it exits 1 and says why, and the transfer goes on with the first file.
    void handOverDuringTransfer(const std::string& window)
    {
        if (!waitFor([&] { return m_plugged->peer->holding(); }, 10000))
            fail("the transfer never reached the answer held back");

        expectSleepLockHeld(window);

        const int before = received();
        expectRefusedSecondStart("second start during the transfer");

        if (received() != before)
            fail("the controller received reports during the second start");

        m_plugged->peer->release();
    }

    void expectRefusedSecondStart(const std::string& name)
    {
        const auto [status, said] = secondStart(name);

        if (status != 1 || said.find("keeps its own update file") == std::string::npos)
            fail("the " + name + " exited with status " + std::to_string(status)
                 + ", not 1 with a word on why: " + said);

        std::printf("ok: [%s] the %s exited 1: %s", m_row.name, name.c_str(), said.c_str());
    }

    // The window manager's close request (as Alt+F4 or a dock's "Quit" send
    // it) quits the updater like the system's quit command.
    void closeAndExpectExit(Updater& app, const std::string& window)
    {
        const auto sent = Clock::now();
        shell("wmctrl -i -c " + window);

        if (!waitFor([&] { return !app.running(); }, static_cast<int>(m_row.withinSeconds * 1000)))
            fail("the close request did not end the updater within "
                 + std::to_string(static_cast<int>(m_row.withinSeconds)) + " s" + whyStillRunning(app));

        if (app.exitStatus() != 0)
            fail("the close request ended the updater with status " + std::to_string(app.exitStatus()));

        std::printf("ok: [%s] the close request ended the updater with status 0 after %.1f s\n", m_row.name,
                    secondsSince(sent));
        checkRecord();
    }

    // An updater that should have ended: whether its window still shows (the
    // request never reached it) or went (its teardown hangs), and where each
    // of its threads is.
    std::string whyStillRunning(Updater& app)
    {
        const bool shown = !mainWindowOf(app.pid()).empty();
        return std::string("; its window ") + (shown ? "still shows" : "has gone") + "; its threads: ["
             + threadsOf(app.pid()) + "]";
    }

    // While the controller holds back an answer, the close request is
    // refused: the updater stays, its screen says why, and once the answer
    // comes the transfer goes on to its end.
    void closeDuringTransfer(Updater& app, const std::string& window)
    {
        if (!waitFor([&] { return m_plugged->peer->holding(); }, 10000))
            fail("the transfer never reached the answer held back");

        const int before = received();

        expectSleepLockHeld(window);

        shell("wmctrl -i -c " + window);
        juce::Image seen;

        if (!waitFor(
                [&] {
                    seen = screenshot(window, shot("close-refused"));
                    return !app.running() || countPixels(seen, kBelowProgressBar, isInk) > 20;
                },
                5000)
            || !app.running())
            fail(app.running() ? "the updating screen did not say why it stays after the close request (see "
                                 "close-refused.png)"
                               : "the close request ended the updater in the middle of the transfer");

        if (received() != before)
            fail("the controller received reports during the close request");

        std::printf("ok: [%s] the close request during the transfer was refused with a notice\n", m_row.name);
        m_plugged->peer->release();
    }

    // The lower interface's sibling: the same USB device, a node of its own
    // that nobody answers on.
    void addSecondInterface()
    {
        MockHidBus::Description sibling;
        sibling.portPath = "3";
        sibling.vendor = QMX_VENDOR_ID;
        sibling.product = QMX_PRODUCT_ID;
        sibling.bcdDevice = 0x0101;
        sibling.interfaceNumber = 1;
        sibling.hidrawIndex = m_nextNode++;
        sibling.newUsbDevice = false;

        if (m_bus.add(sibling).syspaths.empty())
            fail("the controller's second interface could not be added");
    }

    // While another updater holds the lower interface, neither interface is
    // taken (the transport tries again about once a second), and the screen
    // says why under its instructions.
    void expectNotTakenWhileHeld(const std::string& window)
    {
        // The reason reaches under the left-hand slot, which the screen
        // check would take for a button: the warning picture and the reason
        // tell this screen.
        juce::Image seen;

        if (!waitFor(
                [&] {
                    seen = screenshot(window, shot("2-held-by-another"));
                    return countPixels(seen, kIconArea, isWarningYellow) > 100
                        && countPixels(seen, kReasonArea, isInk) >= 20;
                },
                5000))
            fail("no not-recognized screen that says why the controller is not taken (see 2-held-by-another.png): "
                 + describe(seen, m_captions));

        if (waitFor([&] { return shows(Screen::ready, screenshot(window, shot("2-taken-too-soon")), m_captions); },
                    2500))
            fail("the controller was taken while another updater held it (see 2-taken-too-soon.png)");

        fs::remove(shot("2-taken-too-soon"));
        std::printf("ok: [%s] not taken while another updater holds its lower interface; the screen says why\n",
                    m_row.name);
    }

    bool onGnomeSession() const { return m_row.meanwhile == Meanwhile::gnomeSessionDuringTransfer; }

    // Sleep, shutdown, the lid and logout are held off while the controller
    // is written, and the updater had nothing to say about them.
    void expectSleepLockHeld(const std::string& window)
    {
        const auto locks = sleepLocks();

        if (!holdsTheSleepLock(locks))
            fail("no lock on sleep, shutdown and the lid while the controller is written: " + locks);

        const auto logout = logoutInhibitions(onGnomeSession());

        if (!holdsTheLogoutInhibitor(logout, onGnomeSession(), window))
            fail(std::string("no logout inhibitor through ") + (onGnomeSession() ? "GNOME" : "the portal")
                 + " for window " + window + " while the controller is written: " + logout);

        std::ifstream log(m_artifacts / "updater.log");
        const std::string said(std::istreambuf_iterator<char>(log), {});

        if (said.find("cannot keep") != std::string::npos || said.find("closing the lid") != std::string::npos)
            fail("the updater said it could not hold a lock: " + said);

        std::printf("ok: [%s] sleep, shutdown, the lid and logout are held off while the controller is written: "
                    "%s; %s\n",
                    m_row.name, locks.c_str(), logout.c_str());
    }

    void changeFileAfterReady()
    {
        const fs::path file = m_folder.path / "QMX-T4_UP.upd";

        if (m_row.fileAfterReady == FileAfterReady::rewritten)
        {
            UpdBuilder other = updateFile(false);
            other.block(4, UpdBuilder::pattern(14, 61), true).block(7, UpdBuilder::pattern(17, 7), true);

            if (!other.writeTo(file.string()))
                fail("cannot rewrite the update file");
        }
        else if (m_row.fileAfterReady == FileAfterReady::removed)
            fs::remove(file);
    }

    fs::path shot(const std::string& name) const { return m_artifacts / (name + ".png"); }

    // The language screen as the window has drawn it: its captions are the
    // reference for every later screen. A compositing desktop may still show,
    // in a new window's place, what was there before it was first drawn
    // (another window fading out): the window's own background in every
    // corner tells the drawn window.
    juce::Image expectFirstScreen(const std::string& window)
    {
        juce::Image seen;
        const auto drawn = [](const juce::Image& image) {
            if (!image.isValid() || image.getWidth() < 420 || image.getHeight() < 170)
                return false;
            for (const auto& [x, y] : { std::pair { 2, 2 }, { 417, 2 }, { 2, 167 }, { 417, 167 } })
                if (!isBackground(image.getPixelAt(x, y)))
                    return false;
            return true;
        };

        if (!waitFor(
                [&] {
                    seen = screenshot(window, shot("1-language"));
                    return drawn(seen) && shows(Screen::language, seen, m_captions);
                },
                30000))
            fail("no language screen within 30 s (see 1-language.png): " + describe(seen, m_captions));

        return seen;
    }

    juce::Image expectScreen(const std::string& window, Screen screen, const std::string& name, int timeoutMs)
    {
        juce::Image seen;

        if (!waitFor([&] { return shows(screen, seen = screenshot(window, shot(name)), m_captions); }, timeoutMs))
            fail(std::string("no ") + nameOf(screen) + " screen within " + std::to_string(timeoutMs / 1000)
                 + " s (see " + name + ".png): " + describe(seen, m_captions) + pointerAndFocus(window));

        return seen;
    }

    // The controller stops answering in the middle of the data and is pulled.
    // Nothing more can reach it, so nothing more is waited for: the failure
    // shows at once, not after a reply limit. Then it is plugged back in (a
    // fresh controller that must hear nothing of the failed transfer).
    void pullAndPlugBackIn(const std::string& window)
    {
        if (!waitFor([&] { return m_plugged->peer->pullRequested(); }, 10000))
            fail("the transfer never reached the data message where the controller is pulled");

        expectSleepLockHeld(window);

        m_plugged->peer.reset();
        m_bus.remove(m_plugged->device);
        std::printf("ok: [%s] pulled after %d reports\n", m_row.name, m_plugged->controller.receivedCount());
        const auto pulled = Clock::now();
        expectScreen(window, Screen::failed, "pulled", 4000);
        std::printf("ok: [%s] the failed screen %.1f s after the pull\n", m_row.name, secondsSince(pulled));
        m_replugged = std::make_unique<PluggedController>(m_bus, m_nextNode++);
    }

    void finish(Updater& app, const std::string& window, Clock::time_point lastClick)
    {
        const auto timeoutMs = static_cast<int>(m_row.withinSeconds * 1000) + 2000;
        const auto seen = expectScreen(window, m_row.ending, "final-seen", timeoutMs);
        const double seconds = secondsSince(lastClick);

        if (seconds > m_row.withinSeconds || seconds < m_row.notBeforeSeconds)
            fail(std::string("the ") + nameOf(m_row.ending) + " screen came " + std::to_string(seconds)
                 + " s after the last click, expected between " + std::to_string(m_row.notBeforeSeconds) + " and "
                 + std::to_string(m_row.withinSeconds) + " s");

        if (const auto locks = sleepLocks(); !holdsNoSleepLock(locks))
            fail(std::string("the lock on sleep and shutdown is still held on the ") + nameOf(m_row.ending)
                 + " screen: " + locks);

        if (const auto logout = logoutInhibitions(onGnomeSession()); !holdsNoLogoutInhibitor(logout, onGnomeSession()))
            fail(std::string("logout is still held off on the ") + nameOf(m_row.ending) + " screen: " + logout);

        if (m_row.meanwhile == Meanwhile::secondStartDuringTransfer)
            expectRefusedSecondStart("second start after the transfer");

        // The final screen stays as it is; the same status looks the same
        // whatever led to it.
        sleepMs(500);
        const auto last = screenshot(window, shot("final"));
        fs::remove(shot("final-seen"));

        if (!samePicture(last, kWindow, seen, kWindow))
            fail("the final screen changed after it appeared (see final.png)");

        auto [first, isNew] = m_finalScreens.try_emplace(m_row.ending, last);

        if (!isNew && !samePicture(last, kWindow, first->second, kWindow))
            fail(std::string("this ") + nameOf(m_row.ending)
                 + " screen differs from the one an earlier row ended on (see final.png)");

        std::printf("ok: [%s] the %s screen after %.1f s: %s\n", m_row.name, nameOf(m_row.ending), seconds,
                    describe(last, m_captions).c_str());

        checkRecord();
        const int reports = received();

        pressRightOnce(window);

        if (!waitFor([&] { return !app.running(); }, 20000))
            fail("the final \"OK\" did not end the updater");

        if (app.exitStatus() != 0)
            fail("the updater exited with status " + std::to_string(app.exitStatus()));

        if (received() != reports)
            fail("the controller received reports after the final screen");

        std::printf("ok: [%s] the final \"OK\" ended the updater with status 0\n", m_row.name);
    }

    int received() const
    {
        return (m_plugged ? m_plugged->controller.receivedCount() : 0)
             + (m_replugged ? m_replugged->controller.receivedCount() : 0);
    }

    void checkRecord()
    {
        const auto expected = expectedRecord(m_row, m_builder);
        const auto record = m_plugged ? recordOf(m_plugged->controller) : std::vector<Sent> {};

        if (record != expected)
            fail("the controller received " + listOf(record) + "; expected " + listOf(expected));

        if (m_replugged && m_replugged->controller.receivedCount() != 0)
            fail("the controller plugged back in received " + listOf(recordOf(m_replugged->controller))
                 + "; expected nothing");

        if (m_row.record == Record::everything)
        {
            for (int i = 0; i < 8; ++i)
            {
                const auto& block = m_builder.at(i);
                const auto held = m_plugged->controller.reassembled(i + 1);
                const auto expectedBytes = block.enabled ? block.data : std::vector<uint8_t> {};

                if (held != expectedBytes)
                    fail("block " + std::to_string(i + 1) + ": the controller holds " + std::to_string(held.size())
                         + " bytes that are not the file's " + std::to_string(expectedBytes.size()));
            }

            const auto seconds =
                std::chrono::duration<double>(m_plugged->peer->lastAnswer() - m_plugged->peer->firstReport()).count();
            std::printf("transfer: %zu reports, %.3f s from the block table to the last answer (including two "
                        "busy answers, each followed by a 100 ms pause)\n",
                        record.size(), seconds);
        }

        std::printf("ok: [%s] the controller received %zu reports as expected\n", m_row.name, record.size());
    }

    struct Folder
    {
        fs::path path;
        ~Folder()
        {
            std::error_code ignored;

            if (!path.empty())
                fs::remove_all(path, ignored);
        }
    };

    const Row& m_row;
    const fs::path m_updater;
    const fs::path m_artifacts;
    std::map<Screen, juce::Image>& m_finalScreens;
    UpdBuilder m_builder;
    Folder m_folder;
    fs::path m_chosenFile;
    fs::path m_executable;
    fs::path m_otherFile;
    Captions m_captions;
    MockHidBus m_bus;
    int m_nextNode = 0;
    std::unique_ptr<PluggedController> m_plugged;
    std::unique_ptr<PluggedController> m_replugged;
    std::unique_ptr<Updater> m_portalBus;
};
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf(stderr, "usage: qmx_hid_transfer_run UPDATER ARTIFACT_DIR [ROW[,ROW...] | desktop]\n");
        return 2;
    }

    const fs::path updater = argv[1];
    const fs::path artifacts = argv[2];
    // One row, "desktop" for every desktop row, or rows joined by commas.
    const std::string only = argc == 4 ? argv[3] : "";
    const auto named = [&only](const char* name) {
        const std::string wanted = "," + only + ",";
        return wanted.find("," + std::string(name) + ",") != std::string::npos;
    };
    std::map<Screen, juce::Image> finalScreens;
    int failures = 0;
    int rows = 0;

    std::vector<const Row*> chosen;

    for (const Row& row : kRows)
        if (only.empty() || named(row.name))
            chosen.push_back(&row);

    for (const Row& row : kDesktopRows)
        if (only == "desktop" || named(row.name))
            chosen.push_back(&row);

    for (const Row* chosenRow : chosen)
    {
        const Row& row = *chosenRow;

        ++rows;
        const auto start = Clock::now();

        try
        {
            RowRun(row, updater, artifacts, finalScreens).run();
            std::printf("ok: [%s] passed in %.1f s\n", row.name, secondsSince(start));
        }
        catch (const RowFailed& failure)
        {
            std::fprintf(stderr, "FAIL: [%s] %s\n", row.name, failure.what());
            ++failures;
        }

        std::fflush(stdout);
    }

    if (rows == 0)
    {
        std::fprintf(stderr, "no row named %s\n", only.c_str());
        return 2;
    }

    return failures == 0 ? 0 : 1;
}
