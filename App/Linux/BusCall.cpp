/*
 * Makes sd-bus calls synchronous within an absolute deadline, by driving the connection's own
 * message processing until a condition holds. awaitReady waits that way for the connection to be
 * set up, and call for one reply. Timeouts and connection failures come back as text naming the
 * peer.
 */
#include "BusCall.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace dbus
{
namespace
{
struct Answer
{
    bool arrived = false;
    Message reply;
};

int keepAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* answer = static_cast<Answer*>(userdata);
    answer->arrived = true;
    // sd-bus only lends the message to the callback, so a reference is taken to keep it after the
    // return.
    answer->reply.reset(sd_bus_message_ref(reply));
    return 0;
}

uint64_t microseconds(Clock::duration duration)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}
}

std::string describeErrno(int error)
{
    char text[256];
    // The GNU variant returns a pointer that may lie outside the buffer, so the return value is
    // used, not text.
    return strerror_r(error, text, sizeof text);
}

Message newCall(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member)
{
    sd_bus_message* made = nullptr;
    if (sd_bus_message_new_method_call(bus, &made, destination, path, interface, member) < 0)
        return {};
    return Message(made);
}

int processUntil(sd_bus* bus, Clock::time_point deadline, const std::function<bool()>& done)
{
    while (! done())
    {
        int result = sd_bus_process(bus, nullptr);
        if (result < 0)
            return result;
        // More may be queued, so that is worked off before waiting; the deadline is checked only
        // once nothing is left to process.
        if (result > 0)
            continue;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return -ETIMEDOUT;
        // An early wake or a signal just loops, with the time left computed afresh: 300 ms, then
        // 120 ms after a wake at 180.
        result = sd_bus_wait(bus, microseconds(left));
        if (result < 0 && result != -EINTR)
            return result;
    }
    return 0;
}

std::string awaitReady(sd_bus* bus, Clock::time_point deadline, const std::string& peer)
{
    const int result = processUntil(bus, deadline, [bus] { return sd_bus_is_ready(bus) > 0; });
    if (result == -ETIMEDOUT)
        return peer + " did not answer in time";
    if (result < 0)
        return "cannot reach " + peer + ": " + describeErrno(-result);
    return {};
}

Reply call(sd_bus* bus, sd_bus_message* call, Clock::time_point deadline, const std::string& peer)
{
    Reply reply;
    const std::string late = peer + " did not answer in time";
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
    {
        reply.reason = late;
        return reply;
    }

    // Declared before the slot, so it outlives it and the callback never writes to a dead answer.
    Answer answer;
    sd_bus_slot* pending = nullptr;
    // sd-bus's own limit (25 s by default) lies beyond the deadlines here:
    // an answer that did not come in time is the deadline's to name, not
    // sd-bus's "Method call timed out".
    int result = sd_bus_call_async(bus, &pending, call, keepAnswer, &answer, 0);
    // Dropped on return: a call given up on then calls back into nothing.
    const Slot slot(pending);
    if (result >= 0)
        result = processUntil(bus, deadline, [&] { return answer.arrived; });
    if (! answer.arrived)
    {
        reply.reason = result == -ETIMEDOUT ? late : "cannot reach " + peer + ": " + describeErrno(-result);
        return reply;
    }
    reply.message = std::move(answer.reply);
    // An error reply has arrived too: its message is kept, and the reason falls back to the
    // error's name when it has no text.
    if (const sd_bus_error* error = reply.error(); error != nullptr)
        reply.reason = error->message != nullptr ? error->message : error->name;
    return reply;
}
}
