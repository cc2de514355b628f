#pragma once

// What the Linux transport's parts share: the record of one hidraw node and
// udev's handles. Not for use outside the transport.

#include "HidPlatform.h"

#include <libudev.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace HidLinux
{
constexpr size_t kReportSize = 64;
struct UdevDeleter
{
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// The callbacks the message loop runs hold a weak reference to one of these;
// dropping it turns callbacks already queued for a closed descriptor into
// no-ops.
using Liveness = std::shared_ptr<bool>;

// Reads the held node's input reports on a thread of its own, so that the
// controller's answers reach a waiting transfer however busy the message
// thread is (a blocked terminal, a stalled display). Each report goes to the
// report callback on the reader's thread. When the node hangs up (the cable
// pulled), the callback hears it once, with result ENODEV and no report,
// and nodeGone runs on the reader's thread; nothing is read after that.
// (HidReportIo.cpp)
class ReportReader
{
public:
    ReportReader(int fd, HidDeviceRef sender, std::function<void()> nodeGone);
    // Stops as stop() does.
    ~ReportReader();

    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    // Where reports go from now on; a null callback drops them. Waits for a
    // delivery in progress to end.
    void setCallback(HidReportCallback callback, void* context, uint8_t* buffer, size_t size);
    // Delivers, on the calling thread, every report already waiting on the
    // node, after a delivery in progress has ended, and the word that it has
    // gone where it has and the reader has not said so yet. Nothing once
    // stopped.
    void takeWaiting();
    // Ends the thread and waits for it; no callback runs afterwards and the
    // node is not touched again. A second call does nothing.
    void stop();

private:
    void run();
    // Under m_lock: delivers what is waiting; true when the node has gone.
    bool readWaiting();

    const int m_fd;
    const HidDeviceRef m_sender;
    const std::function<void()> m_nodeGone;
    int m_wake = -1;
    // Held while reading and delivering, and while the callback changes.
    std::mutex m_lock;
    bool m_stopped = false;
    HidReportCallback m_callback = nullptr;
    void* m_context = nullptr;
    uint8_t* m_buffer = nullptr;
    size_t m_bufferSize = 0;
    std::thread m_thread;
};

struct LinuxHidDevice
{
    std::string syspath;
    std::string devnode;
    int32_t vendor = 0;
    int32_t product = 0;
    int32_t releaseNumber = 0;
    std::vector<int> location;
    std::string usbDevice;    // syspath of the USB device; empty for other buses
    std::string usbInterface; // syspath of the USB interface
    bool present = true;
    // udev has announced the node (start-up list, "add" or "change") and it
    // has not failed to open since: only such a node is offered.
    bool ready = false;

    int fd = -1;
    // The other nodes of the same USB device, opened and locked while this
    // one is held.
    std::vector<int> siblingLocks;
    // errno of the last failed open, for the message.
    int openError = 0;
    Liveness alive;
    // Reads the node while it is held. Shared so that the update thread's
    // takeWaiting can outlive the node's unscheduling; the platform guards
    // the pointer itself.
    std::shared_ptr<ReportReader> reader;

    HidDeviceRemovalCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    HidReportCallback reportCallback = nullptr;
    void* reportContext = nullptr;
    uint8_t* reportBuffer = nullptr;
    size_t reportBufferSize = 0;
};

// udev (HidUdevNodes.cpp). Calls each for every hidraw node present; false
// when udev cannot list them.
bool forEachHidrawNode(udev* u, const std::function<void(udev_device*)>& each);
// A watch for hidraw nodes coming, changing and going; null when udev
// cannot give one.
UdevPtr<udev_monitor> openHidrawMonitor(udev* u);
// Fills d with what udev says of the node: its path and name, the USB ids,
// release number and location.
void readNode(LinuxHidDevice& d, udev_device* device);
// Whether an interface of the USB device numbered below lowestReady may
// still show a node: one that is not there yet (they are numbered from 0),
// or a HID interface for which hasReadyNode says no node has been announced.
bool lowerInterfaceMissing(udev* u, const std::string& usbDevice, int lowestReady,
                           const std::function<bool(const std::string& usbInterface)>& hasReadyNode);

// The node's lock (HidDeviceLock.cpp). Opens d's node for this program
// alone, locking every node of its USB device (siblings: the others): none
// when it is held, else why not (errno in d.openError).
HidOpenProblem openAndLock(LinuxHidDevice& d, std::vector<LinuxHidDevice*> siblings);
// Lets go of d's node and the others locked with it.
void unlockAndClose(LinuxHidDevice& d);
// Locks the node being opened (on fd)
// and every other node of its USB device (siblings), in location order so
// that two updaters reaching for the same controller meet at its lowest
// node. False, with nothing left locked, when another process holds any of
// them. A node that cannot be opened or locked at all does not keep the
// controller from being used.
bool lockWholeDevice(LinuxHidDevice& d, int fd, std::vector<LinuxHidDevice*> siblings);
// Lets go of the other nodes locked with d.
void unlockSiblings(LinuxHidDevice& d);

// Reports (HidReportIo.cpp). Sends one output report of up to kReportSize
// bytes on fd, padded to the full size; false when it could not be sent.
bool writeReport(int fd, const uint8_t* data, size_t length);
}
