#include "HidLinuxDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <csignal>
#include <cstdint>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace HidLinux
{
namespace
{
// How long a send waits for room when the node is busy.
constexpr int kSendWaitMs = 1000;
}

bool writeReport(int fd, const uint8_t* data, size_t length)
{
    if (fd < 0 || data == nullptr || length == 0 || length > kReportSize)
        return false;

    // hidraw takes the report ID first; a shorter report is padded to the
    // controller's full report size.
    std::array<uint8_t, kReportSize + 1> report {};
    std::memcpy(report.data() + 1, data, length);

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        ssize_t written = -1;

        do
            written = ::write(fd, report.data(), report.size());
        while (written < 0 && errno == EINTR);

        if (written == static_cast<ssize_t>(report.size()))
            return true;

        if (written >= 0 || errno != EAGAIN)
            return false;

        pollfd writable { fd, POLLOUT, 0 };
        ::poll(&writable, 1, kSendWaitMs);
    }

    return false;
}

ReportReader::ReportReader(int fd, HidDeviceRef sender, std::function<void()> nodeGone)
    : m_fd(fd), m_sender(sender), m_nodeGone(std::move(nodeGone))
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

ReportReader::~ReportReader() { stop(); }

void ReportReader::setCallback(HidReportCallback callback, void* context, uint8_t* buffer, size_t size)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    m_callback = callback;
    m_context = context;
    m_buffer = callback != nullptr ? buffer : nullptr;
    m_bufferSize = callback != nullptr ? size : 0;
}

void ReportReader::takeWaiting()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped || ! readWaiting())
            return;
        // The node has gone: told here, once, if the reader has not yet.
        if (m_callback == nullptr)
            return;
        m_callback(m_context, ENODEV, m_sender, 0, 0, m_buffer, 0);
        m_callback = nullptr;
    }
    if (m_nodeGone)
        m_nodeGone();
}

void ReportReader::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopped)
            return;
        m_stopped = true;
        m_callback = nullptr;
    }
    const std::uint64_t one = 1;
    if (m_wake >= 0)
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    // The reader's own nodeGone may be what ends the node: it never joins
    // itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else if (m_thread.joinable())
        m_thread.detach();
    if (m_wake >= 0)
        ::close(m_wake);
    m_wake = -1;
}

void ReportReader::run()
{
    // Signals are for the program's other threads: a wait here is never
    // cut short by one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    for (;;)
    {
        pollfd watched[2] { { m_fd, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
        if (::poll(watched, m_wake >= 0 ? 2 : 1, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0)
            return;

        bool gone = false;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopped)
                return;
            // What came before the hang-up is delivered first.
            gone = readWaiting() || (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            if (gone)
            {
                if (m_callback != nullptr)
                    m_callback(m_context, ENODEV, m_sender, 0, 0, m_buffer, 0);
                m_callback = nullptr;
            }
        }
        if (gone)
        {
            if (m_nodeGone)
                m_nodeGone();
            return;
        }
    }
}

bool ReportReader::readWaiting()
{
    std::array<uint8_t, kReportSize> report {};

    // hidraw hands out one whole report per read; the node is non-blocking.
    for (;;)
    {
        const auto n = ::read(m_fd, report.data(), report.size());

        if (n > 0)
        {
            if (m_callback == nullptr)
                continue;
            if (m_buffer != nullptr)
                std::memcpy(m_buffer, report.data(), std::min(static_cast<size_t>(n), m_bufferSize));
            m_callback(m_context, 0, m_sender, 0, 0, m_buffer, static_cast<long>(n));
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        return ! (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
}
}
