#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

// One method call on a D-Bus connection of our own, answered or given up on
// by a deadline: the locks held while the controller is written ask logind
// and the desktop this way. A bus or service that hangs must not hold the
// transfer up; sd-bus alone would wait 25 s for an answer, and longer still
// for a connection's handshake.
namespace dbus
{
using Clock = std::chrono::steady_clock;

// The system's services answer within milliseconds.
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

struct UnrefSlot
{
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
// A pending call or an installed match: dropped, it calls back into nothing.
using Slot = std::unique_ptr<sd_bus_slot, UnrefSlot>;

// What became of one call.
struct Reply
{
    // The answer, which may be an error; none when it did not come.
    Message message;
    // Why there is no answer, or the error answered.
    std::string reason;

    const sd_bus_error* error() const { return sd_bus_message_get_error(message.get()); }
    // An answer that is not an error.
    bool answered() const { return message != nullptr && error() == nullptr; }
};

// A method call to fill in with sd_bus_message_append; none when it cannot
// be made.
Message newCall(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member);

// Reads the bus and runs the callbacks of what came (answers, signals) until
// done() holds or the deadline passes: 0 once done, -ETIMEDOUT at the
// deadline, else the error that ended the connection. A signal that
// interrupts the wait (a terminal resized, a child program ended) is no
// reason to stop.
int processUntil(sd_bus* bus, Clock::time_point deadline, const std::function<bool()>& done);

// Waits until the connection's handshake with the bus is done, as asking the
// bus for the connection's name would, but only until the deadline. Empty
// when done, else why not; peer names the bus ("the session bus").
std::string awaitReady(sd_bus* bus, Clock::time_point deadline, const std::string& peer);

// Sends the call and waits for its answer until the deadline. peer names
// what did not answer ("logind", "the session bus").
Reply call(sd_bus* bus, sd_bus_message* call, Clock::time_point deadline, const std::string& peer);

// The update runs on its own thread: strerror() is not safe there.
std::string describeErrno(int error);
}
