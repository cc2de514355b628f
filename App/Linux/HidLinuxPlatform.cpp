#include "HidLinuxPlatform.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <libudev.h>

#include "HidLinuxDevice.h"
#include "HidPlatform.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace
{
using namespace HidLinux;

// How long an arrival waits for the lower HID interfaces of the same USB
// device to show their nodes, so that hot-plug takes the interface that the
// start-up scan would take even though udev announces sibling nodes in any
// order.
constexpr int kSiblingWaitMs = 1000;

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

        const bool listed = forEachHidrawNode(m_udev.get(), [this](udev_device* device) {
            auto* d = recordFor(device);
            d->ready = true;
            m_snapshot.add(d);
        });

        if (!listed)
            return false;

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

        if (const auto reader = readerOf(d))
            reader->setCallback(d.reportCallback, d.reportContext, d.reportBuffer, d.reportBufferSize);
    }

    HidOpenProblem scheduleDevice(HidDeviceRef device) override
    {
        if (device == nullptr)
            return HidOpenProblem::cannotOpen;

        auto& d = record(device);

        if (d.fd >= 0)
            return HidOpenProblem::cannotOpen;

        const HidOpenProblem problem = openAndLock(d, siblingsOf(d));

        if (problem != HidOpenProblem::none)
            return problem;

        d.alive = std::make_shared<bool>(true);

        // A node that hangs up is let go on the message thread, as udev's
        // word of its removal is; the transfer hears of it at once from the
        // reader.
        std::weak_ptr<bool> alive = d.alive;
        LinuxHidDevice* held = &d;
        auto reader = std::make_shared<ReportReader>(d.fd, held, [this, held, alive] {
            juce::MessageManager::callAsync([this, held, alive] {
                if (!alive.expired() && held->fd >= 0)
                    announceRemoval(*held);
            });
        });
        reader->setCallback(d.reportCallback, d.reportContext, d.reportBuffer, d.reportBufferSize);
        const std::lock_guard<std::mutex> lock(m_readersLock);
        d.reader = std::move(reader);
        return HidOpenProblem::none;
    }

    void unscheduleDevice(HidDeviceRef device) override
    {
        if (device == nullptr)
            return;

        auto& d = record(device);

        if (d.fd < 0)
            return;

        stopReading(d);
        unlockAndClose(d);
        d.alive.reset();
    }

    void takeWaitingInput(HidDeviceRef device) override
    {
        if (device == nullptr)
            return;

        if (const auto reader = readerOf(record(device)))
            reader->takeWaiting();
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
        if (device == nullptr)
            return false;

        return writeReport(record(device).fd, data, length);
    }

private:
    // The other present nodes of d's USB device.
    std::vector<LinuxHidDevice*> siblingsOf(const LinuxHidDevice& d)
    {
        std::vector<LinuxHidDevice*> nodes;

        if (!d.usbDevice.empty())
            for (auto& entry : m_devices)
                if (entry.second.get() != &d && entry.second->usbDevice == d.usbDevice && entry.second->present)
                    nodes.push_back(entry.second.get());

        return nodes;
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

        readNode(d, device);
        return &d;
    }

    void startMonitor()
    {
        if (m_monitor != nullptr)
            return;

        UdevPtr<udev_monitor> monitor = openHidrawMonitor(m_udev.get());

        if (monitor == nullptr)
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

        return lowestReady != INT_MAX
            && lowerInterfaceMissing(m_udev.get(), usbDevice, lowestReady,
                                     [this](const std::string& usbInterface) { return hasReadyNode(usbInterface); });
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

        // Stop reading first: a hung-up descriptor stays readable.
        stopReading(d);

        if (d.removalCallback != nullptr)
            d.removalCallback(d.removalContext, 0, &d);
    }

    void stopReading(LinuxHidDevice& d)
    {
        std::shared_ptr<ReportReader> reader;
        {
            const std::lock_guard<std::mutex> lock(m_readersLock);
            reader = std::move(d.reader);
        }

        if (reader != nullptr)
            reader->stop();
    }

    // The reader of a held node, for the update thread as well: the pointer
    // is guarded, the reader itself keeps its node safe once stopped.
    std::shared_ptr<ReportReader> readerOf(const LinuxHidDevice& d)
    {
        const std::lock_guard<std::mutex> lock(m_readersLock);
        return d.reader;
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
    std::mutex m_readersLock;
};
}

std::unique_ptr<HidPlatform> createSystemHidPlatform()
{
    return std::make_unique<LinuxHidPlatform>();
}
