#pragma once

#include "FakeHidPlatform.h"
#include "SimController.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Puts a SimController behind a fake HID device: the controller runs on its
// own thread and its answers travel back as input reports that reach the
// transport on the message thread, as a real device's do.
class SimDevice
{
public:
    SimDevice(FakeHidPlatform& hid, SimController& controller, std::uint32_t location = 0x100,
              std::int32_t releaseNumber = 0x0101);
    ~SimDevice();

    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Plugs the device in now (instead of being present from the start).
    void plugLater();
    // Pulls the device out now.
    void unplug();
    // The same from inside the write-refused callback, which runs under the
    // device's own lock: the cable pulled as the report goes out.
    void unplugFromTheWrite();
    void setAnswerDelayMs(int ms);
    // The write of each report for which `refused` answers true fails, as
    // on a broken link: the controller never sees it.
    void setWriteRefused(std::function<bool(const SimController::Report&)> refused);
    // Waits until every report handed to the device has been answered (or
    // not, as its fault says). False on time-out.
    bool waitUntilIdle(int timeoutMs = 10000);
    // Reports that came while the one before was still unanswered: the
    // updater did not wait for an answer (or gave up waiting for it).
    int outOfStepReports() const;
    // A report the controller sends without being asked, now.
    void sendUnasked(const SimController::Report& report);
    // Called, on the device's thread, where the controller's fault is a
    // zeroed wake.
    void setZeroedWake(std::function<void()> wake);

private:
    void serve();

    FakeHidPlatform& m_hid;
    SimController& m_controller;
    const std::uint32_t m_location;
    const std::int32_t m_releaseNumber;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_busy = false;
    int m_outOfStep = 0;
    std::deque<SimController::Report> m_queue;
    FakeHidPlatform::DeviceId m_device = 0;
    int m_delayMs = 0;
    std::function<void()> m_zeroedWake;
    std::function<bool(const SimController::Report&)> m_writeRefused;
    bool m_stop = false;
    std::thread m_thread;
};
