/*
 * Queues each accepted report written to the fake HID device and has one thread hand them in order
 * to the controller and act on its reply: an input report, silence, an unplug, a re-plug or a wake
 * call. The write callback and that thread share the queue, the busy flag and the current device
 * id under one mutex, which the thread releases while it asks the controller, waits out a delay or
 * sends an answer.
 */
#include "SimDevice.h"

#include "HidUtil.h"

#include <algorithm>
#include <chrono>

SimDevice::SimDevice(FakeHidPlatform& hid, SimController& controller, std::uint32_t location,
                     std::int32_t releaseNumber)
    : m_hid(hid), m_controller(controller), m_location(location), m_releaseNumber(releaseNumber)
{
    m_device = m_hid.addDevice(m_location, kHidVendorId, HidDeviceType[1], m_releaseNumber);
    m_hid.setOutputHandler([this](const std::uint8_t* data, std::size_t length) {
        SimController::Report report {};
        // A longer write is cut to 64 bytes; a shorter one keeps zeros at its end.
        std::copy_n(data, std::min(length, report.size()), report.begin());
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_writeRefused && m_writeRefused(report))
                return false;
            // Busy covers the report already taken off the queue, so a second write during its
            // delay counts even though the queue is empty.
            if (m_busy || ! m_queue.empty())
                ++m_outOfStep;
            m_queue.push_back(report);
        }
        m_wake.notify_one();
        return true;
    });
    // Started last, once the device id and the output handler that the thread depends on are in
    // place.
    m_thread = std::thread([this] { serve(); });
}

SimDevice::~SimDevice()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    // The thread finishes the report in hand before it sees the stop flag; reports still queued
    // are dropped unanswered.
    m_thread.join();
    m_hid.setOutputHandler(nullptr);
}

void SimDevice::plugLater()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_hid.unplug(m_device);
    m_device = m_hid.plug(m_location, kHidVendorId, HidDeviceType[1], m_releaseNumber);
}

void SimDevice::unplug()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_hid.unplug(m_device);
}

// Takes no lock: the caller already holds m_mutex, which is not recursive.
void SimDevice::unplugFromTheWrite() { m_hid.unplug(m_device); }

void SimDevice::setWriteRefused(std::function<bool(const SimController::Report&)> refused)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_writeRefused = std::move(refused);
}

void SimDevice::setAnswerDelayMs(int ms)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_delayMs = ms;
}

bool SimDevice::waitUntilIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_queue.empty() && ! m_busy; });
}

int SimDevice::outOfStepReports() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_outOfStep;
}

void SimDevice::sendUnasked(const SimController::Report& report)
{
    FakeHidPlatform::DeviceId device = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock because a re-plug replaces the id, then sent unlocked as in
        // serve().
        device = m_device;
    }
    m_hid.sendInputReport(device, report.data(), report.size());
}

void SimDevice::setZeroedWake(std::function<void()> wake)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_zeroedWake = std::move(wake);
}

void SimDevice::serve()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_wake.wait(lock, [this] { return m_stop || ! m_queue.empty(); });
        if (m_stop)
            return;
        const SimController::Report request = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        const int delayMs = m_delayMs;
        lock.unlock();

        const SimController::Reply reply = m_controller.respond(request.data(), request.size());
        // The two delays add up: 20 ms set here and 30 ms from the reply make 50 ms. Sleeping
        // unlocked lets writes come in meanwhile and be counted.
        if (delayMs + reply.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs + reply.delayMs));

        lock.lock();
        switch (reply.action)
        {
            case SimController::Fault::none:
            case SimController::Fault::wrongCode:
            {
                m_controller.answerSent();
                // Sent unlocked: where the answer reaches the updater at
                // once, the update thread may be sending, under its own
                // lock, into this device. Its next report, which may come
                // before this returns, is in step.
                const FakeHidPlatform::DeviceId device = m_device;
                m_busy = false;
                lock.unlock();
                m_hid.sendInputReport(device, reply.report.data(), reply.report.size());
                lock.lock();
                break;
            }
            case SimController::Fault::noAnswer:
                break;
            case SimController::Fault::removal:
                m_hid.unplug(m_device);
                break;
            case SimController::Fault::rearrival:
                m_hid.unplug(m_device);
                m_device = m_hid.plug(m_location, kHidVendorId, HidDeviceType[1], m_releaseNumber);
                break;
            case SimController::Fault::zeroedWake:
                if (m_zeroedWake)
                    m_zeroedWake();
                break;
        }
        // Already false after an answer; this clears it for the other actions. A report queued
        // during the send still keeps waitUntilIdle() waiting.
        m_busy = false;
        m_idle.notify_all();
    }
}
