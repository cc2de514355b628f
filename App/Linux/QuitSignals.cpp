/*
 * Carries a signal from its handler to the message loop through a pipe. The constructor publishes
 * the write end in signalWriteFd before it installs the handlers, and drain() then runs on the
 * loop and calls m_onQuit. The destructor restores the default actions before it closes the pipe.
 */
#include "QuitSignals.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP };
std::atomic<int> signalWriteFd { -1 };

extern "C" void onQuitSignal(int)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = signalWriteFd.load();
    if (fd >= 0)
    {
        const char byte = 'q';
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
}

QuitSignals::QuitSignals(std::function<void()> onQuit)
    : m_onQuit(std::move(onQuit))
{
    int fds[2];
    // O_NONBLOCK ends drain()'s read loop once the pipe is empty and keeps the handler from
    // blocking on a full one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    signalWriteFd.store(m_writeFd);

    juce::LinuxEventLoop::registerFdCallback(m_readFd, [this](int) { drain(); });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (m_readFd < 0)
        return;
    // Later signals end the process the default way.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    signalWriteFd.store(-1);
    juce::LinuxEventLoop::unregisterFdCallback(m_readFd);
    ::close(m_readFd);
    ::close(m_writeFd);
}

void QuitSignals::drain()
{
    char buffer[16];
    bool received = false;
    // Bytes of several signals are read together and lead to one call of m_onQuit.
    while (::read(m_readFd, buffer, sizeof(buffer)) > 0)
        received = true;
    if (received && m_onQuit)
        m_onQuit();
}
