#include "SleepInhibitor.h"

#include "BusCall.h"
#include "LockNotices.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{
using dbus::Message;
using dbus::describeErrno;

constexpr const char* kLogind = "logind";

// Asks logind for a blocking lock on what: its answer, which may be an
// error, or none and the reason.
dbus::Reply ask(sd_bus* bus, const char* what, const char* who, const char* why, dbus::Clock::time_point deadline)
{
    const Message inhibit = dbus::newCall(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", "Inhibit");
    if (inhibit == nullptr || sd_bus_message_append(inhibit.get(), "ssss", what, who, why, "block") < 0)
    {
        dbus::Reply failed;
        failed.reason = "cannot ask logind";
        return failed;
    }
    return dbus::call(bus, inhibit.get(), deadline, kLogind);
}

// logind's lock on sleep, shutdown and the lid switch, on a bus of our own,
// or the reason there is none. A closed lid suspends the computer in spite
// of sleep locks unless the lid switch is held too; where logind refuses
// that to this user, the lock without it still keeps sleep and shutdown
// away. Everything from the handshake with the bus to logind's last answer
// shares one deadline.
Message askLogind(const char* who, const char* why, SleepInhibitor::Notice& notice, std::string& reason)
{
    const auto deadline = dbus::Clock::now() + dbus::kAnswerWait;
    sd_bus* opened = nullptr;
    const int result = sd_bus_open_system(&opened);
    const dbus::Bus bus(opened);
    if (result < 0)
    {
        reason = "no system bus: " + describeErrno(-result);
        return {};
    }

    dbus::Reply withLid = ask(bus.get(), "sleep:shutdown:handle-lid-switch", who, why, deadline);
    if (withLid.answered())
        return std::move(withLid.message);
    if (withLid.message == nullptr)
    {
        reason = withLid.reason;
        return {};
    }

    dbus::Reply withoutLid = ask(bus.get(), "sleep:shutdown", who, why, deadline);
    if (! withoutLid.answered())
    {
        reason = withoutLid.reason;
        return {};
    }
    notice.tell(LockNotice::lidNotHeld, withLid.reason);
    return std::move(withoutLid.message);
}
}

SleepInhibitor::SleepInhibitor(const char* who, const char* why, Notice& notice)
{
    std::string reason;
    const Message reply = askLogind(who, why, notice, reason);
    if (reply == nullptr)
    {
        notice.tell(LockNotice::noSleepLock, reason);
        return;
    }

    int lent = -1;
    if (const int result = sd_bus_message_read(reply.get(), "h", &lent); result < 0)
    {
        notice.tell(LockNotice::noSleepLock, "unexpected answer from logind: " + describeErrno(-result));
        return;
    }
    // The reply owns the descriptor it carries and closes it with the reply.
    // Ours must not leak into programs started meanwhile either: one of them
    // would keep the computer awake after the transfer.
    m_fd = ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    if (m_fd < 0)
        notice.tell(LockNotice::noSleepLock, "cannot keep logind's lock: " + describeErrno(errno));
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

bool SleepInhibitor::isHeld() const
{
    return m_fd >= 0;
}

void SleepInhibitor::release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}
