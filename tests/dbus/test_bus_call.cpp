// One call on the bus against signals that come while it waits: the wait
// goes on to its answer or its deadline, as if no signal had come (a
// terminal resized, a child program ended).

#include "BusCall.h"

#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace
{
using namespace bustest;

void noteSignal(int) {}

// While it lives, the thread that made it is sent SIGUSR1 over and over,
// with a handler that lets an interrupted wait fail with EINTR.
class SignalStorm
{
public:
    SignalStorm()
        : m_target(::pthread_self())
    {
        struct sigaction action {};
        action.sa_handler = noteSignal;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &m_previous);
        m_sender = std::thread([this] {
            while (! m_stop)
            {
                ::pthread_kill(m_target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~SignalStorm()
    {
        m_stop = true;
        m_sender.join();
        ::sigaction(SIGUSR1, &m_previous, nullptr);
    }

private:
    pthread_t m_target;
    struct sigaction m_previous {};
    std::atomic<bool> m_stop { false };
    std::thread m_sender;
};

TEST(BusCallTest, SignalsDuringTheWaitLeaveItToItsDeadline)
{
    ScratchFolder folder;
    PrivateBus bus(folder.path(), "DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NO_FATAL_FAILURE(bus.startHung());
    sd_bus* opened = nullptr;
    ASSERT_GE(sd_bus_open_user(&opened), 0);
    const dbus::Bus connection(opened);
    const dbus::Message request = dbus::newCall(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId");
    ASSERT_NE(request, nullptr);

    dbus::Reply reply;
    {
        const SignalStorm storm;
        reply = dbus::call(connection.get(), request.get(), dbus::Clock::now() + std::chrono::milliseconds(500),
                           "the bus");
    }
    EXPECT_EQ(reply.reason, "the bus did not answer in time");
}
}
