#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "HidPlatform.h"

// Simulated HID devices for tests. After install(), every transport that the
// program creates (HidCtrl::initialize) sees these devices instead of the
// system's. Like the real platform, it delivers arrivals, removals and input
// reports on the message thread through the message loop, so a test pumps the
// loop (runMessageLoopUntil) to see them.
//
//     FakeHidPlatform hid;
//     hid.install();
//     auto controller = hid.addDevice(0x100, kHidVendorId, HidDeviceType[1], 0x0123);
//     hid.setOutputHandler([&](const uint8_t* report, size_t length) {
//         ... answer with hid.sendInputReport(controller, answer, 64) ...
//         return true;
//     });
//
// All operations may be called from any thread. The destructor restores the
// system's platform if this fake was installed.
class FakeHidPlatform
{
public:
    using DeviceId = int;
    // Sees each output report on the thread that sends it (the update thread);
    // its result is what the send returns. It must not wait for the message
    // thread: a removal there waits for the send to finish.
    using OutputHandler = std::function<bool(const uint8_t* data, size_t length)>;

    FakeHidPlatform();
    ~FakeHidPlatform();

    FakeHidPlatform(const FakeHidPlatform&) = delete;
    FakeHidPlatform& operator=(const FakeHidPlatform&) = delete;

    // Makes createHidPlatform hand out platforms onto these devices.
    void install();
    // Restores the system's platform.
    void uninstall();
    // A platform onto these devices, for a transport built directly.
    std::unique_ptr<HidPlatform> makePlatform();

    // A device that is present from the start (in every later snapshot).
    // Snapshots list devices by ascending location.
    DeviceId addDevice(uint32_t location, int32_t vendor, int32_t product, int32_t releaseNumber);
    // A device that arrives now: the arrival reaches the watching transport
    // on the message thread.
    DeviceId plug(uint32_t location, int32_t vendor, int32_t product, int32_t releaseNumber);
    // The device goes away: if it is held, or followed after it could not be
    // opened, the removal reaches the transport on the message thread; sends
    // to it fail from now on.
    void unplug(DeviceId device);
    // An input report from the device, delivered on the message thread if the
    // device is held then. length may exceed the transport's buffer.
    void sendInputReport(DeviceId device, const uint8_t* data, size_t length);
    // The device cannot be opened (as without permission): it is not taken.
    void setOpenRefused(DeviceId device, bool refused);
    // Why the device cannot be opened from now on; none lets it open. A
    // device held by one transport is in use for another.
    void setOpenProblem(DeviceId device, HidOpenProblem problem);
    // Default: every report is accepted.
    void setOutputHandler(OutputHandler handler);

    // Where input reports are delivered. messageThread (the default): later,
    // on the message thread. ownThread: at once, on the thread that sends
    // them, as a platform with a reader of its own does; one at a time, and
    // never after the device is let go. held: not at all until the update
    // thread takes what waits (takeWaitingInput), as when the whole program
    // was stopped while the controller answered.
    enum class InputDelivery { messageThread, ownThread, held };
    void setInputDelivery(InputDelivery delivery);
    // Reports held back and not yet taken.
    int heldReports() const;

    // The transport holds the device (opened it, its callbacks are set).
    bool isHeld(DeviceId device) const;
    // A removal callback is set for the device (held, or followed after it
    // could not be opened).
    bool isFollowed(DeviceId device) const;
    // How often a transport tried to open the device.
    int openAttempts(DeviceId device) const;
    // What the user was told about the device not opening, in order.
    std::vector<HidOpenProblem> explanations(DeviceId device) const;
    // The retry timer a transport runs; it only ticks by fireRetryTimer, so
    // a test decides when a second has passed.
    bool isRetryTimerRunning() const;
    // Its interval; 0 when it is stopped.
    int retryIntervalMs() const;
    // One tick of every running retry timer, now, on the calling thread
    // (the message thread).
    void fireRetryTimer();
    // Every send handed to the platform, accepted or not.
    int outputCount() const;
    // Sends to a device the transport had already let go: must stay 0.
    int outputsToReleasedDevice() const;
    // The bytes of the last send that reached a present, held device.
    std::vector<uint8_t> lastOutput() const;
    // Arrivals, removals and reports posted but not yet delivered.
    int pendingDeliveries() const;
    // Pumps the message loop until nothing is pending; false on time-out.
    bool deliverAll(int timeoutMs = 5000);

    struct State;

private:
    std::shared_ptr<State> m_state;
    bool m_installed = false;
};

// Runs the message loop until condition holds; false if it still does not
// after timeoutMs. Call on the message thread.
bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
