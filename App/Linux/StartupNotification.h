#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The launcher's startup sequence (freedesktop startup notification). A
// desktop entry's launcher hands the updater a startup id in
// DESKTOP_STARTUP_ID and shows the launch as busy until the updater says,
// with a "remove" message for that id, that its window is up; the window
// carries the id so that the window manager can tie it to the launch and give
// it the keyboard. A start that hands over to the running updater shows no
// window and ends its own sequence itself.
namespace StartupNotification
{
// The launch's startup id, read from the environment on the first call and
// unset there, so that the programs the updater starts (the file chooser) do
// not take the launch as theirs. Empty when the updater was not started by a
// launcher that tracks its start.
const std::string& launchStartupId();

// The X server time of the user's action that launched the program: the
// number after the id's last "_TIME"; none without one, or when it is not a
// plain decimal number that fits the server's 32-bit times.
std::optional<std::uint32_t> launchTime(const std::string& id);

// The "remove" message for an id: remove: ID="..." with '"' and '\' in the
// id escaped by a backslash.
std::string removeMessage(const std::string& id);

// A message as its client messages carry it: its bytes, then the NUL that
// ends it, kChunkBytes to a client message, the last one padded with NULs.
constexpr std::size_t kChunkBytes = 20;
using Chunk = std::array<char, kChunkBytes>;
std::vector<Chunk> chunksOf(const std::string& message);

// On the X display, each opened for the call; nothing happens without a
// display or an id. nativeWindow is the X window of a component's peer.

// Marks the top-level window as the launch's (_NET_STARTUP_ID); done before
// the window is mapped, the window manager sees it when it first manages it.
void setStartupId(void* nativeWindow, const std::string& id);
// Whether the window has been mapped.
bool isMapped(void* nativeWindow);
// Ends the startup sequence of id: sends its "remove" message to the root
// window.
void completeStartup(const std::string& id);

// While it lives, the running updater's window (windowClass's window of
// another process of this user on this machine) carries the launch time as its latest user time, so that
// when the hand-over brings it to the front the window manager sees an
// activation as recent as the launch and moves the keyboard focus to it. The
// window's own value comes back at the end.
class LaunchTimeLent
{
public:
    LaunchTimeLent(const std::string& id, const std::string& windowClass);
    ~LaunchTimeLent();

    LaunchTimeLent(const LaunchTimeLent&) = delete;
    LaunchTimeLent& operator=(const LaunchTimeLent&) = delete;

private:
    unsigned long m_window = 0;
    std::optional<long> m_previous;
};
}
