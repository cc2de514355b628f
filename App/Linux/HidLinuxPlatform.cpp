#include "HidLinuxPlatform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include "HidPlatform.h"
#include "ProgramName.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr size_t kReportSize = 64;
constexpr int kSendWaitMs = 1000;
// How long an arrival waits for the lower HID interfaces of the same USB
// device to show their nodes, so that hot-plug takes the interface that the
// start-up scan would take even though udev announces sibling nodes in any
// order.
constexpr int kSiblingWaitMs = 1000;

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
    bool watched = false;
    Liveness alive;

    HidDeviceRemovalCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    HidReportCallback reportCallback = nullptr;
    void* reportContext = nullptr;
    uint8_t* reportBuffer = nullptr;
    size_t reportBufferSize = 0;
};

// Calls its owner back every interval while it runs.
class RetryTimer : public juce::Timer
{
public:
    std::function<void()> onTick;

private:
    void timerCallback() override
    {
        if (onTick)
            onTick();
    }
};

class LinuxHidPlatform : public HidPlatform, private juce::Timer
{
public:
    LinuxHidPlatform() { m_retryTimer.onTick = [this] { retryTick(); }; }

    ~LinuxHidPlatform() override
    {
        m_retryTimer.stopTimer();
        stopTimer();

        for (auto& entry : m_devices)
            unscheduleDevice(entry.second.get());

        stopMonitor();
    }

    bool buildDeviceList() override
    {
        m_snapshot.clear();

        if (m_udev == nullptr)
            m_udev.reset(udev_new());

        if (m_udev == nullptr)
        {
            tellHidNotice({ HidNotice::Kind::cannotReachDevices, { HidOpenProblem::none, {}, errno } });
            return false;
        }

        // Watch before listing, so that nothing arriving in between is missed.
        startMonitor();

        UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(m_udev.get()));

        if (enumerate == nullptr || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0
            || udev_enumerate_scan_devices(enumerate.get()) < 0)
            return false;

        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
        {
            UdevPtr<udev_device> device(udev_device_new_from_syspath(m_udev.get(), udev_list_entry_get_name(entry)));

            if (device != nullptr)
            {
                auto* d = recordFor(device.get());
                d->ready = true;
                m_snapshot.add(d);
            }
        }

        m_snapshot.sortByLocation();
        return true;
    }

    void releaseDeviceList() override { m_snapshot.clear(); }

    HidDeviceRef firstDevice() override { return m_snapshot.first(); }

    HidDeviceRef nextDevice(HidDeviceRef previous) override { return m_snapshot.next(previous); }

    int32_t vendorId(HidDeviceRef device) override { return device != nullptr ? record(device).vendor : 0; }
    int32_t productId(HidDeviceRef device) override { return device != nullptr ? record(device).product : 0; }

    int32_t versionNumber(HidDeviceRef device) override
    {
        return device != nullptr ? record(device).releaseNumber : 0;
    }

    std::string physicalDevice(HidDeviceRef device) override
    {
        return device != nullptr ? record(device).usbDevice : std::string();
    }

    void registerDeviceMatchingCallback(HidDeviceMatchingCallback callback, void* context) override
    {
        m_matchingCallback = callback;
        m_matchingContext = context;
    }

    void scheduleWithRunLoop() override
    {
        if (m_monitor == nullptr || m_monitorWatched)
            return;

        std::weak_ptr<bool> alive = m_monitorAlive;
        juce::LinuxEventLoop::registerFdCallback(udev_monitor_get_fd(m_monitor.get()), [this, alive](int) {
            if (!alive.expired())
                receiveMonitorEvents(alive);
        });
        m_monitorWatched = true;
    }

    void registerRemovalCallback(HidDeviceRef device, HidDeviceRemovalCallback callback, void* context) override
    {
        if (device == nullptr)
            return;

        auto& d = record(device);
        d.removalCallback = callback;
        d.removalContext = context;
    }

    void registerInputReportCallback(HidDeviceRef device, uint8_t* report, size_t size, HidReportCallback callback,
                                     void* context) override
    {
        if (device == nullptr)
            return;

        auto& d = record(device);
        d.reportCallback = callback;
        d.reportContext = context;
        d.reportBuffer = callback != nullptr ? report : nullptr;
        d.reportBufferSize = callback != nullptr ? size : 0;
    }

    HidOpenProblem scheduleDevice(HidDeviceRef device) override
    {
        if (device == nullptr)
            return HidOpenProblem::cannotOpen;

        auto& d = record(device);

        if (d.fd >= 0)
            return HidOpenProblem::cannotOpen;

        if (!d.present)
        {
            d.openError = ENODEV;
            return HidOpenProblem::cannotOpen;
        }

        const int fd = ::open(d.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

        if (fd < 0)
        {
            d.openError = errno;
            // Offered again on arrival once udev announces a change to it.
            d.ready = false;
            return d.openError == EACCES || d.openError == EPERM ? HidOpenProblem::permissionDenied
                                                                 : HidOpenProblem::cannotOpen;
        }

        // One updater per controller: two transfers interleaved on one
        // controller would wreck both, whichever interfaces they use.
        if (!lockWholeDevice(d, fd))
        {
            ::close(fd);
            d.ready = false;
            return HidOpenProblem::inUse;
        }

        d.fd = fd;
        d.ready = true;
        d.alive = std::make_shared<bool>(true);
        d.watched = true;

        std::weak_ptr<bool> alive = d.alive;
        LinuxHidDevice* held = &d;
        juce::LinuxEventLoop::registerFdCallback(fd, [this, held, alive](int) {
            if (!alive.expired())
                readReports(*held, alive);
        });
        return HidOpenProblem::none;
    }

    void unscheduleDevice(HidDeviceRef device) override
    {
        if (device == nullptr)
            return;

        auto& d = record(device);

        if (d.fd < 0)
            return;

        stopWatching(d);
        // Unlocked before closing: a process forked meanwhile may still share
        // the descriptor, and the lock with it.
        ::flock(d.fd, LOCK_UN);
        ::close(d.fd);
        d.fd = -1;
        unlockSiblings(d);
        d.alive.reset();
    }

    std::string nodeName(HidDeviceRef device) override
    {
        return device != nullptr ? record(device).devnode : std::string();
    }

    int openError(HidDeviceRef device) override { return device != nullptr ? record(device).openError : 0; }

    void setRetryTimer(HidRetryCallback callback, void* context, int intervalMs) override
    {
        m_retryCallback = callback;
        m_retryContext = context;

        if (callback != nullptr)
            m_retryTimer.startTimer(intervalMs);
        else
            m_retryTimer.stopTimer();
    }

    bool setReport(HidDeviceRef device, const uint8_t* data, size_t length) override
    {
        if (device == nullptr || data == nullptr || length == 0 || length > kReportSize)
            return false;

        const int fd = record(device).fd;

        if (fd < 0)
            return false;

        // hidraw takes the report ID first; a shorter report is padded to the
        // controller's full report size.
        std::array<uint8_t, kReportSize + 1> report {};
        std::memcpy(report.data() + 1, data, length);

        for (int attempt = 0; attempt < 2; ++attempt)
        {
            ssize_t written = -1;

            do
                written = ::write(fd, report.data(), report.size());
            while (written < 0 && errno == EINTR);

            if (written == static_cast<ssize_t>(report.size()))
                return true;

            if (written >= 0 || errno != EAGAIN)
                return false;

            pollfd writable { fd, POLLOUT, 0 };
            ::poll(&writable, 1, kSendWaitMs);
        }

        return false;
    }

private:
    // Locks the node being opened (on fd) and every other node of its USB
    // device, in location order so that two updaters reaching for the same
    // controller meet at its lowest node. False, with nothing left locked,
    // when another process holds any of them. A node that cannot be opened
    // or locked at all does not keep the controller from being used.
    bool lockWholeDevice(LinuxHidDevice& d, int fd)
    {
        std::vector<LinuxHidDevice*> nodes { &d };

        if (!d.usbDevice.empty())
            for (auto& entry : m_devices)
                if (entry.second.get() != &d && entry.second->usbDevice == d.usbDevice && entry.second->present)
                    nodes.push_back(entry.second.get());

        std::stable_sort(nodes.begin(), nodes.end(),
                         [](const LinuxHidDevice* a, const LinuxHidDevice* b) { return a->location < b->location; });

        std::vector<int> siblingLocks;
        const auto giveUp = [&] {
            for (const int lock : siblingLocks)
                ::close(lock);

            ::flock(fd, LOCK_UN);
            return false;
        };

        for (auto* node : nodes)
        {
            if (node == &d)
            {
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                    return giveUp();

                continue;
            }

            const int lock = ::open(node->devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

            if (lock < 0)
                continue;

            if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
            {
                const bool held = errno == EWOULDBLOCK;
                ::close(lock);

                if (held)
                    return giveUp();

                continue;
            }

            siblingLocks.push_back(lock);
        }

        d.siblingLocks = std::move(siblingLocks);
        return true;
    }

    static void unlockSiblings(LinuxHidDevice& d)
    {
        for (const int lock : d.siblingLocks)
        {
            ::flock(lock, LOCK_UN);
            ::close(lock);
        }

        d.siblingLocks.clear();
    }

    static LinuxHidDevice& record(HidDeviceRef device)
    {
        return *static_cast<LinuxHidDevice*>(const_cast<void*>(device));
    }

    LinuxHidDevice* recordFor(udev_device* device)
    {
        const std::string syspath = udev_device_get_syspath(device);
        auto& slot = m_devices[syspath];

        if (slot == nullptr)
            slot = std::make_unique<LinuxHidDevice>();

        auto& d = *slot;

        // A held device keeps what it was taken with.
        if (d.fd >= 0)
            return &d;

        d.syspath = syspath;
        d.present = true;

        const char* devnode = udev_device_get_devnode(device);
        d.devnode = devnode != nullptr ? devnode : std::string("/dev/") + udev_device_get_sysname(device);

        auto* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
        const auto ids = HidLinux::parseHidId(hid != nullptr ? udev_device_get_property_value(hid, "HID_ID") : nullptr);
        d.vendor = ids ? ids->vendor : 0;
        d.product = ids ? ids->product : 0;

        auto* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        auto* usbInterface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
        const auto attribute = [](udev_device* from, const char* name) {
            return from != nullptr ? udev_device_get_sysattr_value(from, name) : nullptr;
        };

        d.usbDevice = usbDevice != nullptr ? udev_device_get_syspath(usbDevice) : "";
        d.usbInterface = usbInterface != nullptr ? udev_device_get_syspath(usbInterface) : "";
        d.releaseNumber = HidLinux::parseHex(attribute(usbDevice, "bcdDevice"));
        d.location = HidLinux::locationKey(attribute(usbDevice, "busnum"), attribute(usbDevice, "devpath"),
                                           attribute(usbInterface, "bInterfaceNumber"));
        return &d;
    }

    void startMonitor()
    {
        if (m_monitor != nullptr)
            return;

        // The "udev" source announces a node after udev has applied its rules,
        // so its permissions are already in place.
        UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(m_udev.get(), "udev"));

        if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0
            || udev_monitor_enable_receiving(monitor.get()) < 0)
        {
            tellHidNotice({ HidNotice::Kind::cannotWatch, {} });
            return;
        }

        m_monitor = std::move(monitor);
        m_monitorAlive = std::make_shared<bool>(true);
    }

    void stopMonitor()
    {
        if (m_monitor != nullptr && m_monitorWatched)
            juce::LinuxEventLoop::unregisterFdCallback(udev_monitor_get_fd(m_monitor.get()));

        m_monitorWatched = false;
        m_monitorAlive.reset();
        m_monitor.reset();
    }

    void receiveMonitorEvents(const std::weak_ptr<bool>& alive)
    {
        while (!alive.expired())
        {
            UdevPtr<udev_device> device(udev_monitor_receive_device(m_monitor.get()));

            if (device == nullptr)
                return;

            const char* action = udev_device_get_action(device.get());

            if (action == nullptr)
                continue;

            // A "change" (udev re-applying its rules, say after the access
            // rule was installed) may make a node that could not be opened
            // usable: it counts as an arrival while the node is not held.
            if (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0)
                deviceArrived(device.get());
            else if (std::strcmp(action, "remove") == 0)
                deviceLeft(udev_device_get_syspath(device.get()));
        }
    }

    void deviceArrived(udev_device* device)
    {
        auto* d = recordFor(device);

        if (d->fd >= 0)
            return;

        d->ready = true;

        if (d->usbDevice.empty())
        {
            offer({ d });
            return;
        }

        if (!lowerInterfaceMayCome(d->usbDevice))
        {
            m_settling.erase(d->usbDevice);
            offerInterfacesOf(d->usbDevice);
            return;
        }

        // A lower interface may still come: wait for it, but not for ever.
        m_settling.emplace(d->usbDevice, juce::Time::getMillisecondCounter() + kSiblingWaitMs);

        if (!isTimerRunning())
            startTimer(50);
    }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();

        for (auto at = m_settling.begin(); at != m_settling.end();)
        {
            if (static_cast<juce::int32>(now - at->second) < 0)
            {
                ++at;
                continue;
            }

            const auto usbDevice = at->first;
            at = m_settling.erase(at);
            offerInterfacesOf(usbDevice);
        }

        if (m_settling.empty())
            stopTimer();
    }

    // Offers the ready nodes of one USB device in the start-up scan's order,
    // until one is taken.
    void offerInterfacesOf(const std::string& usbDevice)
    {
        std::vector<LinuxHidDevice*> candidates;

        for (auto& entry : m_devices)
            if (entry.second->usbDevice == usbDevice)
                candidates.push_back(entry.second.get());

        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const LinuxHidDevice* a, const LinuxHidDevice* b) { return a->location < b->location; });
        offer(candidates);
    }

    void offer(const std::vector<LinuxHidDevice*>& candidates)
    {
        for (auto* d : candidates)
        {
            if (m_matchingCallback == nullptr)
                return;

            if (!d->present || !d->ready || d->fd >= 0)
                continue;

            m_matchingCallback(m_matchingContext, 0, nullptr, d);

            if (d->fd >= 0)
                return;
        }
    }

    // Whether an interface of the USB device that sorts before each of its
    // ready nodes may still show a node: one that is not there yet (they are
    // numbered from 0), or a HID interface whose node udev has not announced.
    bool lowerInterfaceMayCome(const std::string& usbDevice)
    {
        int lowestReady = INT_MAX;

        for (const auto& entry : m_devices)
        {
            const auto& d = *entry.second;

            if (d.usbDevice == usbDevice && d.present && d.ready && !d.location.empty())
                lowestReady = std::min(lowestReady, d.location.back());
        }

        std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(usbDevice.c_str()), ::closedir);
        UdevPtr<udev_device> usb(udev_device_new_from_syspath(m_udev.get(), usbDevice.c_str()));

        if (lowestReady == INT_MAX || folder == nullptr || usb == nullptr)
            return false;

        const std::string prefix = std::string(udev_device_get_sysname(usb.get())) + ":";
        int lowerPresent = 0;

        while (const dirent* child = ::readdir(folder.get()))
        {
            if (std::strncmp(child->d_name, prefix.c_str(), prefix.size()) != 0)
                continue;

            const auto path = usbDevice + "/" + child->d_name;
            UdevPtr<udev_device> usbInterface(udev_device_new_from_syspath(m_udev.get(), path.c_str()));
            const char* devtype = usbInterface != nullptr ? udev_device_get_devtype(usbInterface.get()) : nullptr;

            if (devtype == nullptr || std::strcmp(devtype, "usb_interface") != 0)
                continue;

            const auto attribute = [&](const char* name) {
                return HidLinux::parseHex(udev_device_get_sysattr_value(usbInterface.get(), name));
            };

            if (attribute("bInterfaceNumber") >= lowestReady)
                continue;

            ++lowerPresent;

            if (attribute("bInterfaceClass") == 3 && !hasReadyNode(path))
                return true;
        }

        return lowerPresent < lowestReady;
    }

    bool hasReadyNode(const std::string& usbInterface) const
    {
        return std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& entry) {
            const auto& d = *entry.second;
            return d.usbInterface == usbInterface && d.present && (d.ready || d.fd >= 0);
        });
    }

    void deviceLeft(const std::string& syspath)
    {
        const auto found = m_devices.find(syspath);

        if (found == m_devices.end())
            return;

        auto& d = *found->second;
        d.present = false;

        if (d.fd >= 0)
        {
            announceRemoval(d);
            return;
        }

        // A node that could not be opened is followed until it goes; the
        // transport drops its callback from inside.
        if (d.removalCallback != nullptr)
            d.removalCallback(d.removalContext, 0, &d);

        if (d.removalCallback == nullptr && !m_snapshot.contains(&d))
            m_devices.erase(found);
    }

    // While an arrival waits for its lower interfaces, a retry could take a
    // higher one first: the tick waits for the next.
    void retryTick()
    {
        if (m_retryCallback != nullptr && m_settling.empty())
            m_retryCallback(m_retryContext);
    }

    // The transport lets the device go from inside its removal callback,
    // which unschedules it; nothing of the record is touched afterwards.
    void announceRemoval(LinuxHidDevice& d)
    {
        d.present = false;

        // Stop polling first: a hung-up descriptor stays readable.
        stopWatching(d);

        if (d.removalCallback != nullptr)
            d.removalCallback(d.removalContext, 0, &d);
    }

    void stopWatching(LinuxHidDevice& d)
    {
        if (d.watched)
            juce::LinuxEventLoop::unregisterFdCallback(d.fd);

        d.watched = false;
    }

    void readReports(LinuxHidDevice& d, const std::weak_ptr<bool>& alive)
    {
        pollfd state { d.fd, POLLIN, 0 };
        ::poll(&state, 1, 0);
        bool gone = (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;

        std::array<uint8_t, kReportSize> report {};

        // hidraw hands out one whole report per read.
        while (!alive.expired())
        {
            const auto n = ::read(d.fd, report.data(), report.size());

            if (n > 0)
            {
                if (d.reportCallback == nullptr)
                    continue;

                if (d.reportBuffer != nullptr)
                    std::memcpy(d.reportBuffer, report.data(), std::min(static_cast<size_t>(n), d.reportBufferSize));

                d.reportCallback(d.reportContext, 0, &d, 0, 0, d.reportBuffer, static_cast<long>(n));
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            if (n == 0 || errno == EIO || errno == ENODEV)
                gone = true;

            break;
        }

        if (gone && !alive.expired())
            announceRemoval(d);
    }

    UdevPtr<udev> m_udev;
    UdevPtr<udev_monitor> m_monitor;
    Liveness m_monitorAlive;
    bool m_monitorWatched = false;

    HidDeviceMatchingCallback m_matchingCallback = nullptr;
    void* m_matchingContext = nullptr;

    // USB devices whose arrival waits for lower interfaces, with the time at
    // which what is there is taken anyway.
    std::map<std::string, juce::uint32> m_settling;

    RetryTimer m_retryTimer;
    HidRetryCallback m_retryCallback = nullptr;
    void* m_retryContext = nullptr;

    // Records live as long as the platform (those of departed devices that
    // no one refers to or follows are dropped), so references handed out
    // stay valid.
    std::map<std::string, std::unique_ptr<LinuxHidDevice>> m_devices;
    DeviceSnapshot<LinuxHidDevice> m_snapshot;
};
}

std::unique_ptr<HidPlatform> createSystemHidPlatform()
{
    return std::make_unique<LinuxHidPlatform>();
}
