#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "HidHandler.h"
#include "HidPlatform.h"

#ifndef QMX_VENDOR_ID
#define QMX_VENDOR_ID 0x1209
#endif
#ifndef QMX_PRODUCT_ID
#define QMX_PRODUCT_ID 0x0001
#endif

// The maker's USB vendor ID, which every candidate must carry.
inline constexpr int32_t kHidVendorId = QMX_VENDOR_ID;

// Product ID to accept, by device type: 0 takes nothing (used when the update
// file is not valid), 1 is the controller in update mode.
inline constexpr int32_t HidDeviceType[2] = { 0, QMX_PRODUCT_ID };

// Whether a present device is the one a transfer of that device type takes:
// the maker's vendor ID and the type's product ID. Type 0, and a device
// without a product ID property, match nothing.
bool isWantedController(HidPlatform& platform, HidDeviceRef device, int32_t deviceType = 1);

// The controller's firmware version from its USB release number, four BCD
// digits: 0x0123 is 123, read as 1.23.
inline constexpr int32_t versionFromReleaseNumber(int32_t v)
{
    return (v / 4096) * 1000 + ((v % 4096) / 256) * 100 + ((v % 256) / 16) * 10 + (v % 16);
}

// The HID transport: finds the controller among the present HID devices or
// when it arrives, holds at most one, notices its removal, receives its input
// reports into a fixed 64-byte buffer and sends output reports to it. Its
// handler (the device facade) is told of each event on the message thread,
// after the transport has updated itself.
//
// A controller whose node cannot be opened (no permission, or another updater
// holds it) is tried again every kRetryIntervalMs while it is present and no
// controller is held, and announced like an arrival once it opens. Why it
// could not be opened is told once per node.
//
// Only one transport is active at a time. Everything but deviceOutput and
// takeWaitingInput runs on the message thread, which these two may run on the
// update thread; input reports reach the handler on the platform's reader.
class HidUtil
{
public:
    static constexpr uint32_t kReportSize = 64;
    static constexpr int kRetryIntervalMs = 1000;

    // Uses the platform that createHidPlatform hands out.
    HidUtil();
    explicit HidUtil(std::unique_ptr<HidPlatform> platform);
    virtual ~HidUtil();

    HidUtil(const HidUtil&) = delete;
    HidUtil& operator=(const HidUtil&) = delete;

    // False, changing nothing, when another transport is active.
    bool initialize(HidHandler* handler, int32_t deviceType);
    // Scans the present devices once, takes the first acceptable one (lowest
    // location) and starts watching for arrivals. True when a device is held.
    bool deviceMatching();
    // The held device's release number read digit by digit (0x0123 gives 123);
    // 0 when none is held.
    int32_t deviceVersion();
    // Copies the last input report (at most capacity bytes); 0 when none is held.
    uint32_t deviceInput(unsigned char* destination, uint32_t capacity);
    // Sends an output report to the held device. False when none is held, for
    // empty input, or when the platform refused it.
    bool deviceOutput(const unsigned char* bytes, uint32_t count);
    // Delivers now, on the calling thread, input reports that have arrived
    // and not been delivered yet.
    void takeWaitingInput();
    // Lets the device go without telling the handler and stops all callbacks.
    // A second call does nothing.
    void finalize();

    // Why no controller is held although one is present: none while one is
    // held or none is present; otherwise the problem of the first present
    // controller that could not be opened (in the order they were found).
    HidOpenProblem getProblem() const;
    // The same with the node it is on and the system's error number.
    HidOpenDetail getProblemDetail() const;

private:
    // A controller that could not be opened, and why, as last told.
    struct Unopened
    {
        HidDeviceRef device;
        HidOpenProblem problem;
    };

    bool checkID(HidDeviceRef device);
    bool deviceRemoval();
    void registerDeviceMatching();
    bool isActive() const { return m_pinstance == this; }
    void noteUnopened(HidDeviceRef device, HidOpenProblem problem);
    bool forgetUnopened(HidDeviceRef device);
    void retryUnopened();
    void updateRetryTimer();

    static void Handle_DeviceMatchingCallback(void* context, int result, void* sender, HidDeviceRef device);
    static void Handle_IOHIDDeviceRemovalCallback(void* context, int result, HidDeviceRef sender);
    static void Handle_IOHIDDeviceIOHIDReportCallback(void* context, int result, HidDeviceRef sender, int type,
                                                      uint32_t reportId, uint8_t* report, long length);
    static void Handle_RetryTimer(void* context);

    static HidUtil* m_pinstance;

    HidHandler* m_handler = nullptr;
    int32_t m_deviceType = 0;
    // Written on the message thread under m_deviceLock; the update thread reads
    // it under the lock, so a device is never let go while a report is sent.
    HidDeviceRef m_device = nullptr;
    // Where the platform writes each report, on its reader.
    std::array<uint8_t, kReportSize> m_incoming {};
    // The last report, under m_reportLock: written on the reader, read by the
    // handler there and by the message thread when a device is taken.
    std::array<uint8_t, kReportSize> m_report {};
    uint32_t m_reportLength = 0;
    std::mutex m_reportLock;
    bool m_matchingRegistered = false;
    // Present controllers that could not be opened; their removal callbacks
    // stay set so that the list forgets them when they go.
    std::vector<Unopened> m_unopened;
    bool m_retrying = false;
    std::unique_ptr<HidPlatform> m_platform;
    std::mutex m_deviceLock;
};
