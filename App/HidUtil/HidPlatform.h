#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HidOpenProblem.h"

// The operating system's side of the HID link, as the transport (HidUtil) sees
// it: a sorted snapshot of the present HID devices, their USB properties, an
// arrival callback, the removal and input-report callbacks of the one device
// the transport holds, and output reports.
//
// Arrivals, removals and the retry timer run on the thread that scheduled
// them, which is the message thread (on Linux through juce::LinuxEventLoop
// file-descriptor callbacks). Input reports are the controller's answers to a
// transfer, whose pace nothing else may set: an implementation may deliver
// them on a reader of its own (Linux does), never waiting for the message
// thread, and one at a time. setReport and takeWaitingInput are called from
// the update thread.

// A device as the platform names it; null means none. It stays valid while
// the device is in the snapshot, for the length of an arrival callback, and
// while the transport holds it (from scheduleDevice until unscheduleDevice).
using HidDeviceRef = const void*;

// Arrival of a device: context as registered, a result code (0), the sender
// (unused, null) and the device.
using HidDeviceMatchingCallback = void (*)(void* context, int result, void* sender, HidDeviceRef device);

// The held device has gone: context as registered, a result code (0), and the
// device as sender.
using HidDeviceRemovalCallback = void (*)(void* context, int result, HidDeviceRef sender);

// An input report of the held device has been written into the buffer given at
// registration (at most its size); length is the report's own length, which
// may exceed the buffer. A non-zero result (an errno value, length 0) says
// instead that the node stopped delivering (it hung up): no report follows,
// and the removal comes on the message thread.
using HidReportCallback = void (*)(void* context, int result, HidDeviceRef sender, int type,
                                   uint32_t reportId, uint8_t* report, long length);

// A tick of the retry timer: context as given when it was started.
using HidRetryCallback = void (*)(void* context);

class HidPlatform
{
public:
    virtual ~HidPlatform() = default;

    // Takes a snapshot of the present HID devices, sorted by ascending USB
    // location, and gets ready to watch for arrivals. False when the system's
    // device list cannot be reached; the snapshot is then empty.
    virtual bool buildDeviceList() = 0;
    // Drops the snapshot; harmless without one.
    virtual void releaseDeviceList() = 0;
    // The first device of the snapshot, or null.
    virtual HidDeviceRef firstDevice() = 0;
    // The device after previous in the snapshot, or null at the end.
    virtual HidDeviceRef nextDevice(HidDeviceRef previous) = 0;

    // USB properties of a device; 0 when missing.
    virtual int32_t vendorId(HidDeviceRef device) = 0;
    virtual int32_t productId(HidDeviceRef device) = 0;
    virtual int32_t versionNumber(HidDeviceRef device) = 0;
    // What tells the physical devices apart: the nodes of one device (its
    // HID interfaces) give the same key. Empty when unknown; each node then
    // counts as a device of its own.
    virtual std::string physicalDevice(HidDeviceRef) { return {}; }

    // Sets the arrival callback (null callback and context to remove it).
    virtual void registerDeviceMatchingCallback(HidDeviceMatchingCallback callback, void* context) = 0;
    // Starts delivering arrivals on the calling thread's message loop.
    virtual void scheduleWithRunLoop() = 0;

    // Sets the removal callback of a device (null to remove it). It is called
    // for a device that is not held as well, and the device stays valid while
    // its removal callback is set.
    virtual void registerRemovalCallback(HidDeviceRef device, HidDeviceRemovalCallback callback, void* context) = 0;
    // Sets the input-report callback of a device and the buffer its reports are
    // written into (null callback to remove it).
    virtual void registerInputReportCallback(HidDeviceRef device, uint8_t* report, size_t size,
                                             HidReportCallback callback, void* context) = 0;
    // Opens the device for this program alone and starts delivering its
    // callbacks on the calling thread's message loop. none when it is open;
    // otherwise why not, and nothing but its removal is delivered for it.
    virtual HidOpenProblem scheduleDevice(HidDeviceRef device) = 0;
    // Stops its callbacks and closes it.
    virtual void unscheduleDevice(HidDeviceRef device) = 0;
    // The device's node as the user would name it ("/dev/hidraw3"), and the
    // system's error number of its last failed open (0 when none); empty and
    // 0 where the platform does not tell.
    virtual std::string nodeName(HidDeviceRef) { return {}; }
    virtual int openError(HidDeviceRef) { return 0; }

    // Calls callback(context) on the calling thread's message loop every
    // intervalMs until it is set again; a null callback stops it.
    virtual void setRetryTimer(HidRetryCallback callback, void* context, int intervalMs) = 0;

    // Delivers at once, on the calling thread, the input reports of a held
    // device that have arrived and not been delivered yet (after a delivery
    // in progress has ended), and that the node has stopped delivering where
    // it has: so that time spent stopped (SIGSTOP) is never judged as a
    // controller that did not answer, and a report that could not go out is
    // known for a pulled cable when it was one. May be called from any
    // thread, also while the device is being let go; does nothing for a
    // device that is not held.
    virtual void takeWaitingInput(HidDeviceRef) {}

    // Sends an output report with report ID 0. Synchronous; true when the
    // system accepted it. May be called from any thread, but never at the same
    // time as scheduleDevice or unscheduleDevice of the same device.
    virtual bool setReport(HidDeviceRef device, const uint8_t* data, size_t length) = 0;
};

// A platform's list of present devices, sorted by ascending location and
// walked first to next. Device has a `location` that orders devices.
template <typename Device>
class DeviceSnapshot
{
public:
    void clear() { m_devices.clear(); }
    void add(const Device* device) { m_devices.push_back(device); }
    void sortByLocation()
    {
        std::stable_sort(m_devices.begin(), m_devices.end(),
                         [](const Device* a, const Device* b) { return a->location < b->location; });
    }
    bool contains(const Device* device) const
    {
        return std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end();
    }
    HidDeviceRef first() const { return m_devices.empty() ? nullptr : m_devices.front(); }
    HidDeviceRef next(HidDeviceRef previous) const
    {
        const auto at = std::find(m_devices.begin(), m_devices.end(), previous);
        if (at == m_devices.end() || at + 1 == m_devices.end())
            return nullptr;
        return *(at + 1);
    }

private:
    std::vector<const Device*> m_devices;
};

using HidPlatformFactory = std::function<std::unique_ptr<HidPlatform>()>;

// The platform that each new transport uses: the operating system's, unless a
// factory has been installed (tests install a fake one).
std::unique_ptr<HidPlatform> createHidPlatform();

// Installs the factory that createHidPlatform uses; an empty one restores the
// operating system's platform.
void setHidPlatformFactory(HidPlatformFactory factory);

// The operating system's platform.
std::unique_ptr<HidPlatform> createSystemHidPlatform();

// What the transport has to tell the user, for a face to word: a present
// controller that cannot be opened (once per node, again when the reason
// changes), that the system's device list cannot be reached (error: the
// system's error number), or that arrivals cannot be watched for (the
// controller must be connected before the program starts).
struct HidNotice
{
    enum class Kind
    {
        cannotOpen,
        cannotReachDevices,
        cannotWatch
    };
    Kind kind = Kind::cannotOpen;
    HidOpenDetail detail;
};
using HidNoticeSink = std::function<void(const HidNotice&)>;
// Where the transport's notices go, on the thread that finds them; none
// (the default): nowhere.
void setHidNoticeSink(HidNoticeSink sink);
void tellHidNotice(const HidNotice& notice);
