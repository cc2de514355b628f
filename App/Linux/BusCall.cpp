#include "BusCall.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace dbus
{
namespace
{
struct UnrefSlot
{
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, UnrefSlot>;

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

uint64_t microseconds(Clock::duration duration)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}
}

std::string describeErrno(int error)
{
    char text[256];
    return strerror_r(error, text, sizeof text);
}

Message newCall(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member)
{
    sd_bus_message* made = nullptr;
    if (sd_bus_message_new_method_call(bus, &made, destination, path, interface, member) < 0)
        return {};
    return Message(made);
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

    Answer answer;
    sd_bus_slot* pending = nullptr;
    int result = sd_bus_call_async(bus, &pending, call, keepAnswer, &answer, microseconds(left));
    // Dropped on return: a call given up on then calls back into nothing.
    const Slot slot(pending);
    while (result >= 0 && ! answer.arrived)
    {
        result = sd_bus_process(bus, nullptr);
        if (result != 0)
            continue;
        const auto stillLeft = deadline - Clock::now();
        if (stillLeft <= Clock::duration::zero())
        {
            reply.reason = late;
            return reply;
        }
        result = sd_bus_wait(bus, microseconds(stillLeft));
        // A signal (a terminal resized, a child program ended) is no answer:
        // the wait goes on to the deadline.
        if (result == -EINTR)
            result = 0;
    }
    if (! answer.arrived)
    {
        reply.reason = "cannot reach " + peer + ": " + describeErrno(-result);
        return reply;
    }
    reply.message = std::move(answer.reply);
    if (const sd_bus_error* error = reply.error(); error != nullptr)
        reply.reason = error->message != nullptr ? error->message : error->name;
    return reply;
}
}
