#include "Bench.h"

#include "EngineFixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kReportSize = 64;

class StopWhenDone : private juce::Timer
{
public:
    explicit StopWhenDone(std::function<bool()> done) : m_done(std::move(done)) { startTimer(20); }
    ~StopWhenDone() override { stopTimer(); }

private:
    void timerCallback() override
    {
        if (m_done())
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    std::function<bool()> m_done;
};

// Exchanges per second through the whole update path: update thread, device
// facade, transport, simulated controller on its own thread, answer back on
// the message thread, event, update thread.
double updatePathRoundTripsPerSecond(int& exchanges)
{
    const ScratchFolder scratch("qmx-bench");
    exchanges = 0;
    if (! scratch.isValid())
        return 0.0;
    const juce::File folder = scratch.get();
    UpdBuilder builder;
    builder.blockLengths({ 62 * 20000, 0, 0, 0, 0, 0, 0, 0 }, 0x01);
    const auto bytes = builder.build();
    folder.getChildFile(UpdateFile::kFileName).replaceWithData(bytes.data(), bytes.size());

    FakeHidPlatform hid;
    hid.install();
    SimController sim;
    sim.setFinishBusyCount(0);
    double seconds = 0.0;
    {
        SimDevice device(hid, sim);
        UpdateEngine::Environment environment;
        environment.updateFolder = folder;
        environment.requestQuit = [] {};
        environment.limits.finishPauseMs = 0;
        UpdateEngine engine(std::move(environment));
        engine.showControllerState();
        const auto start = Clock::now();
        engine.start();
        // The message loop as the program runs it, blocking until an event
        // comes, rather than a test's polling pump.
        StopWhenDone stopper([&] { return engine.phase() == UpdateEngine::Phase::afterTransfer; });
        juce::MessageManager::getInstance()->runDispatchLoop();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        exchanges = sim.receivedCount();
        if (engine.getStatus() != UpdateEngine::UPDATER_COMPLETE)
            exchanges = 0;
    }
    hid.deliverAll(1000);
    hid.uninstall();
    return exchanges / seconds;
}

// The same lockstep exchange with nothing in between: a sender thread, a
// device thread at the other end of a socketpair, and a third thread that
// polls for the answer and wakes the sender.
double rawRoundTripsPerSecond(int exchanges)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
        return 0.0;

    juce::WaitableEvent answered;
    std::thread device([&] {
        unsigned char report[kReportSize];
        while (::read(fds[1], report, sizeof(report)) == kReportSize)
            if (::write(fds[1], report, sizeof(report)) != kReportSize)
                break;
    });
    std::thread poller([&] {
        unsigned char answer[kReportSize];
        pollfd p { fds[0], POLLIN, 0 };
        for (int i = 0; i < exchanges; ++i)
        {
            if (::poll(&p, 1, 5000) <= 0 || ::read(fds[0], answer, sizeof(answer)) != kReportSize)
                break;
            answered.signal();
        }
    });

    unsigned char report[kReportSize] {};
    const auto start = Clock::now();
    for (int i = 0; i < exchanges; ++i)
    {
        if (::write(fds[0], report, sizeof(report)) != kReportSize || ! answered.wait(5000))
            break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    poller.join();
    ::shutdown(fds[0], SHUT_RDWR);
    device.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return exchanges / seconds;
}
}

bool runRoundTripBenchmarks()
{
    juce::ScopedJuceInitialiser_GUI juce;
    int exchanges = 0;
    const double path = updatePathRoundTripsPerSecond(exchanges);
    const double raw = rawRoundTripsPerSecond(exchanges > 0 ? exchanges : 20000);
    std::printf("roundtrip_exchanges: %d\n", exchanges);
    std::printf("roundtrip_per_s: %.0f\n", path);
    std::printf("roundtrip_raw_per_s: %.0f\n", raw);
    std::printf("roundtrip_vs_raw: %.2f\n", raw > 0 ? path / raw : 0.0);
    return exchanges > 0;
}
