/*
 * Turns quit signals into ordinary calls on the message loop, by way of a pipe. The signal handler
 * writes one byte per signal, and for Ctrl-C also a prepared notice; the loop then wakes drain(),
 * which calls the owner's function outside signal context, where it may lock and allocate.
 * Handlers get no user pointer, so they share file-level atomics and text buffers with the objects
 * that set them. A separate hold, kept for as long as its shared pointer lives, stops the terminal
 * from pausing the process.
 */
#include "QuitSignals.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using Signal = QuitSignals::Signal;

struct Handled
{
    int number;
    char byte;
    Signal meaning;
};
// The order here is the order drain() reports in, whatever order the signals came in.
constexpr Handled kSignals[] = {
    { SIGTERM, 't', Signal::terminate },
    { SIGINT, 'i', Signal::interrupt },
    { SIGHUP, 'h', Signal::hangUp },
};

// The write end of the live object's pipe, -1 for none. There is one slot, so one QuitSignals at a
// time gets the bytes.
std::atomic<int> signalWriteFd { -1 };

// The Ctrl-C notice, for the handler: written once before its length is
// published, and only ever cleared (length 0) or replaced while the
// length is 0.
char noticeText[1024];
std::atomic<std::size_t> noticeLength { 0 };
std::atomic<int> noticeFd { -1 };

extern "C" void onQuitSignal(int number)
{
    // The handler may run between a failed call and the check of its errno, which write() could
    // overwrite.
    const int savedErrno = errno;
    for (const Handled& handled : kSignals)
    {
        if (handled.number != number)
            continue;
        if (number == SIGINT)
        {
            const std::size_t length = noticeLength.load();
            const int fd = noticeFd.load();
            if (length > 0 && fd >= 0)
                [[maybe_unused]] const auto written = ::write(fd, noticeText, length);
        }
        if (const int fd = signalWriteFd.load(); fd >= 0)
            [[maybe_unused]] const auto written = ::write(fd, &handled.byte, 1);
    }
    errno = savedErrno;
}
}

// Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

namespace
{
char pauseText[1024];
std::atomic<std::size_t> pauseLength { 0 };
std::atomic<int> pauseFd { -1 };
std::atomic<bool> pauseTold { false };

extern "C" void onPauseSignal(int)
{
    const int savedErrno = errno;
    const std::size_t length = pauseLength.load();
    const int fd = pauseFd.load();
    // The exchange comes last, so a Ctrl-Z with nothing to print does not use up the one notice
    // per hold.
    if (length > 0 && fd >= 0 && ! pauseTold.exchange(true))
        [[maybe_unused]] const auto written = ::write(fd, pauseText, length);
    errno = savedErrno;
}

// Puts each signal back as it was when the hold began.
class JobControlRefused
{
public:
    explicit JobControlRefused(const std::string& notice)
    {
        if (! notice.empty())
        {
            m_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            const std::size_t length = std::min(notice.size(), sizeof(pauseText));
            std::memcpy(pauseText, notice.data(), length);
            pauseTold.store(false);
            pauseFd.store(m_fd);
            // Published last: a handler that sees a length finds text and descriptor ready.
            // Without a terminal it stays 0, and the hold works silently.
            pauseLength.store(m_fd >= 0 ? length : 0);
        }
        struct sigaction refuse {};
        refuse.sa_handler = onPauseSignal;
        sigemptyset(&refuse.sa_mask);
        refuse.sa_flags = SA_RESTART;
        ::sigaction(SIGTSTP, &refuse, &m_before[0]);
        // A handler would not do for these: the terminal sends them again
        // for every retried read or write.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGTTIN, &ignore, &m_before[1]);
        ::sigaction(SIGTTOU, &ignore, &m_before[2]);
    }

    ~JobControlRefused()
    {
        ::sigaction(SIGTSTP, &m_before[0], nullptr);
        ::sigaction(SIGTTIN, &m_before[1], nullptr);
        ::sigaction(SIGTTOU, &m_before[2], nullptr);
        pauseLength.store(0);
        pauseFd.store(-1);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    JobControlRefused(const JobControlRefused&) = delete;
    JobControlRefused& operator=(const JobControlRefused&) = delete;

private:
    struct sigaction m_before[3] {};
    int m_fd = -1;
};
}

std::shared_ptr<void> refuseJobControl(const std::string& pauseNotice)
{
    // The shared pointer remembers the real type, so dropping the last copy runs its destructor
    // even through void.
    return std::make_shared<JobControlRefused>(pauseNotice);
}

QuitSignals::QuitSignals(std::function<void(Signal)> onSignal)
    : m_onSignal(std::move(onSignal))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    m_writeFd = fds[1];
    // Set before the handlers go in, so that the first signal already finds the pipe.
    signalWriteFd.store(m_writeFd);

    juce::LinuxEventLoop::registerFdCallback(m_readFd, [this](int) { drain(); });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const Handled& handled : kSignals)
        ::sigaction(handled.number, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    noticeLength.store(0);
    noticeFd.store(-1);
    if (m_noticeFd >= 0)
        ::close(m_noticeFd);
    if (m_readFd < 0)
        return;
    // Later signals end the process the default way.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const Handled& handled : kSignals)
        ::sigaction(handled.number, &action, nullptr);
    // Only after the handlers are gone and before the close, so no handler writes to a closed or
    // reused descriptor.
    signalWriteFd.store(-1);
    juce::LinuxEventLoop::unregisterFdCallback(m_readFd);
    ::close(m_readFd);
    ::close(m_writeFd);
}

void QuitSignals::setInterruptNotice(const std::string& text, int fd)
{
    // Withdrawn first: a Ctrl-C during the copy prints nothing rather than a mix of old and new
    // text.
    noticeLength.store(0);
    if (text.empty())
        return;
    // The caller's descriptor is borrowed: it must stay open while the notice stands, and the
    // destructor closes only m_noticeFd.
    if (fd >= 0)
        noticeFd.store(fd);
    else if (m_noticeFd < 0)
    {
        // Ctrl-C comes from the controlling terminal: the notice goes there,
        // also when stderr is redirected into a log.
        m_noticeFd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        // A duplicate, numbered 3 or higher, so closing it later leaves stderr itself open.
        if (m_noticeFd < 0)
            m_noticeFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        noticeFd.store(m_noticeFd);
    }
    else
        noticeFd.store(m_noticeFd);
    const std::size_t length = std::min(text.size(), sizeof(noticeText));
    std::memcpy(noticeText, text.data(), length);
    noticeLength.store(length);
}

void QuitSignals::drain()
{
    char buffer[16];
    ssize_t count = 0;
    // Each signal once per drain, in the order they are listed: several
    // Ctrl-Cs before the loop comes round mean one request.
    bool seen[std::size(kSignals)] {};
    // Reads until the non-blocking pipe is empty. The bytes "iit" give one terminate, then one
    // interrupt.
    while ((count = ::read(m_readFd, buffer, sizeof(buffer))) > 0)
        for (ssize_t i = 0; i < count; ++i)
            for (std::size_t k = 0; k < std::size(kSignals); ++k)
                seen[k] = seen[k] || buffer[i] == kSignals[k].byte;
    for (std::size_t k = 0; k < std::size(kSignals); ++k)
        if (seen[k] && m_onSignal)
            m_onSignal(kSignals[k].meaning);
}
