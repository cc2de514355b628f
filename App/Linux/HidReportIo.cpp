#include "HidLinuxDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <poll.h>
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

bool readReports(LinuxHidDevice& d, const std::weak_ptr<bool>& alive)
{
    pollfd state { d.fd, POLLIN, 0 };
    ::poll(&state, 1, 0);
    bool gone = (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;

    std::array<uint8_t, kReportSize> report {};

    // hidraw hands out one whole report per read.
    while (!alive.expired())
    {
        const auto n = ::read(d.fd, report.data(), report.size());

        if (n > 0)
        {
            if (d.reportCallback == nullptr)
                continue;

            if (d.reportBuffer != nullptr)
                std::memcpy(d.reportBuffer, report.data(), std::min(static_cast<size_t>(n), d.reportBufferSize));

            d.reportCallback(d.reportContext, 0, &d, 0, 0, d.reportBuffer, static_cast<long>(n));
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n == 0 || errno == EIO || errno == ENODEV)
            gone = true;

        break;
    }

    return gone;
}
}
