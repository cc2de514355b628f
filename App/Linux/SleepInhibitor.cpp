#include "SleepInhibitor.h"

#include "ProgramName.h"

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <systemd/sd-bus.h>

namespace
{
// logind answers within milliseconds. A bus or logind that hangs must not
// hold the transfer up: sd-bus alone would wait 25 s for the answer, and
// longer still for the connection's handshake.
constexpr std::chrono::seconds kAnswerWait { 5 };

// Closed without a flush: a flush waits without limit for a hung bus to take
// what is still queued.
struct CloseBus
{
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, CloseBus>;

struct UnrefMessage
{
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, UnrefMessage>;

struct Answer
{
    bool arrived = false;
    Message reply;
};

int keepAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* answer = static_cast<Answer*>(userdata);
    answer->arrived = true;
    answer->reply.reset(sd_bus_message_ref(reply));
    return 0;
}

// The update runs on its own thread: strerror() is not safe there.
std::string describeErrno(int error)
{
    char text[256];
    return strerror_r(error, text, sizeof text);
}

// The answer to Inhibit() on a bus of our own, or the reason there is none.
// Everything from the handshake with the bus to logind's answer shares one
// deadline.
Message askLogind(const char* who, const char* why, std::string& reason)
{
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    // Outlives the bus, which may call back into it until it is closed.
    Answer answer;

    sd_bus* opened = nullptr;
    int result = sd_bus_open_system(&opened);
    const Bus bus(opened);
    if (result < 0)
    {
        reason = "no system bus: " + describeErrno(-result);
        return {};
    }
    sd_bus_set_method_call_timeout(bus.get(),
                                   std::chrono::duration_cast<std::chrono::microseconds>(kAnswerWait).count());

    result = sd_bus_call_method_async(bus.get(), nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "Inhibit", keepAnswer, &answer, "ssss",
                                      "sleep:shutdown", who, why, "block");
    while (result >= 0 && !answer.arrived)
    {
        result = sd_bus_process(bus.get(), nullptr);
        if (result != 0)
            continue;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
        {
            reason = "the system bus or logind did not answer in time";
            return {};
        }
        result = sd_bus_wait(
            bus.get(), static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
    }
    if (!answer.arrived)
    {
        reason = "cannot reach logind: " + describeErrno(-result);
        return {};
    }

    if (const sd_bus_error* error = sd_bus_message_get_error(answer.reply.get()); error != nullptr)
    {
        reason = error->message != nullptr ? error->message : error->name;
        return {};
    }
    return std::move(answer.reply);
}
}

SleepInhibitor::Notice::Notice(std::string programName)
    : m_programName(std::move(programName))
{
}

SleepInhibitor::Notice& SleepInhibitor::Notice::process()
{
    static Notice notice(programName());
    return notice;
}

void SleepInhibitor::Notice::say(const std::string& reason)
{
    if (m_said.exchange(true))
        return;
    std::fprintf(stderr, "%s: cannot keep the computer from sleeping during the update: %s\n",
                 m_programName.c_str(), reason.c_str());
}

SleepInhibitor::SleepInhibitor(const char* who, const char* why, Notice& notice)
{
    std::string reason;
    const Message reply = askLogind(who, why, reason);
    if (reply == nullptr)
    {
        notice.say(reason);
        return;
    }

    int lent = -1;
    if (const int result = sd_bus_message_read(reply.get(), "h", &lent); result < 0)
    {
        notice.say("unexpected answer from logind: " + describeErrno(-result));
        return;
    }
    // The reply owns the descriptor it carries and closes it with the reply.
    // Ours must not leak into programs started meanwhile either: one of them
    // would keep the computer awake after the transfer.
    m_fd = ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    if (m_fd < 0)
        notice.say("cannot keep logind's lock: " + describeErrno(errno));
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
