/*
 * Simulates HID devices in memory: one State holds the devices, ports and counters, the test
 * changes it from one side and transports reach it through FakePort from the other. Plugging,
 * unplugging and, by default, input reports become work for the message loop, which looks up
 * callbacks under State's lock and calls them with it released. Output goes from setReport
 * straight to the test's handler on the calling thread. Where both mutexes are needed, delivery is
 * locked before lock. Devices stay until State is destroyed, so their addresses serve as device
 * refs and can wait in queued work.
 */
#include "FakeHidPlatform.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace
{
// The node a fake device is named by: this and its id.
constexpr const char* kFakeNode = "/dev/fake-hidraw";

// Each one is allocated on its own, so its address stays the same when the devices vector grows.
// Being held (scheduled, ownerPort) and being followed (the removal fields) are separate: a port
// may follow a device it could not open.
struct FakeDevice
{
    FakeHidPlatform::DeviceId id = 0;
    uint32_t location = 0;
    int32_t vendor = 0;
    int32_t product = 0;
    int32_t releaseNumber = 0;
    bool present = true;
    HidOpenProblem openProblem = HidOpenProblem::none;
    int openAttempts = 0;
    std::vector<HidOpenProblem> explained;
    bool scheduled = false;
    // That it has gone was told to the transport that asked.
    bool goneTold = false;
    // 0 stands for no port in both fields, since port ids start at 1.
    int ownerPort = 0;
    int removalPort = 0;

    HidDeviceRemovalCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    HidReportCallback reportCallback = nullptr;
    void* reportContext = nullptr;
    // The transport's memory, written by deliverReport. It must stay valid until the callback is
    // cleared or the device is released.
    uint8_t* reportBuffer = nullptr;
    size_t reportBufferSize = 0;
};

struct PortRegistration
{
    HidDeviceMatchingCallback callback = nullptr;
    void* context = nullptr;
    bool scheduled = false;
    HidRetryCallback retryCallback = nullptr;
    void* retryContext = nullptr;
    int retryIntervalMs = 0;
};
}

using InputDelivery = FakeHidPlatform::InputDelivery;

struct FakeHidPlatform::State
{
    // Guards the fields of State and of its devices, apart from the atomic pending. It is not
    // recursive, so callbacks and handlers run after it is released: they may call straight back
    // into methods that lock it.
    mutable std::mutex lock;
    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::map<int, PortRegistration> ports;
    // Ids are not reused, so an arrival still queued for a destroyed port finds no entry instead
    // of reaching a newer port.
    int nextPortId = 1;
    OutputHandler outputHandler;
    int outputCount = 0;
    int outputsToReleasedDevice = 0;
    std::vector<uint8_t> lastOutput;
    std::atomic<int> pending { 0 };
    InputDelivery inputDelivery = InputDelivery::messageThread;
    // Reports held back, by device, until taken.
    std::vector<std::pair<FakeDevice*, std::vector<uint8_t>>> held;
    // Held while a report is delivered off the message thread, and while a
    // device is let go: no delivery outlasts its device's unscheduling.
    std::mutex delivery;

    // The caller holds lock. An unknown id gives null, which the public methods turn into doing
    // nothing or a neutral answer.
    FakeDevice* find(DeviceId id) const
    {
        for (auto& device : devices)
            if (device->id == id)
                return device.get();

        return nullptr;
    }
};

namespace
{
using State = FakeHidPlatform::State;

// Runs work on the message thread later, unless the fake has gone by then.
void post(const std::shared_ptr<State>& state, std::function<void(State&)> work)
{
    // Counted before the work is queued, so that deliverAll cannot see zero while a delivery is on
    // its way.
    ++state->pending;
    std::weak_ptr<State> weak = state;

    juce::MessageManager::callAsync([weak, work = std::move(work)] {
        if (auto alive = weak.lock())
        {
            work(*alive);
            // Counted down only after the work has run. If a callback posts more, the count goes
            // from 1 to 2 and back to 1, so it does not touch zero in between.
            --alive->pending;
        }
    });
}

// The conditions are tested when the work runs, not when it was posted. A device plugged and
// unplugged before the loop is pumped is therefore not announced, nor is one whose port has gone
// or is not scheduled.
void deliverArrival(State& state, int portId, FakeDevice* device)
{
    HidDeviceMatchingCallback callback = nullptr;
    void* context = nullptr;
    {
        const std::lock_guard<std::mutex> lock(state.lock);
        const auto port = state.ports.find(portId);

        if (port == state.ports.end() || !port->second.scheduled || !device->present)
            return;

        callback = port->second.callback;
        context = port->second.context;
    }

    if (callback != nullptr)
        callback(context, 0, nullptr, device);
}

// Uses the callback registered at this moment, so a device let go between unplug and delivery
// causes no call. The registration stays in place afterwards; clearing it is up to the port.
void deliverRemoval(State& state, FakeDevice* device)
{
    HidDeviceRemovalCallback callback = nullptr;
    void* context = nullptr;
    {
        const std::lock_guard<std::mutex> lock(state.lock);
        callback = device->removalCallback;
        context = device->removalContext;
    }

    if (callback != nullptr)
        callback(context, 0, device);
}

// Call without lock held. A report for a device that is not held, or has no report callback, is
// dropped.
void deliverReport(State& state, FakeDevice* device, const std::vector<uint8_t>& report)
{
    HidReportCallback callback = nullptr;
    void* context = nullptr;
    uint8_t* buffer = nullptr;
    {
        const std::lock_guard<std::mutex> lock(state.lock);

        if (!device->scheduled || device->reportCallback == nullptr)
            return;

        callback = device->reportCallback;
        context = device->reportContext;
        buffer = device->reportBuffer;

        // Only what fits is copied, but the callback is told the full length: a 100-byte report
        // into a 64-byte buffer copies 64 bytes and reports 100.
        if (buffer != nullptr)
            std::memcpy(buffer, report.data(), std::min(report.size(), device->reportBufferSize));
    }

    callback(context, 0, device, 0, 0, buffer, static_cast<long>(report.size()));
}

// One transport's view of the shared State, told apart from other ports by m_id. The snapshot
// belongs to this port alone and is read without the lock.
class FakePort : public HidPlatform
{
public:
    explicit FakePort(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        m_id = m_state->nextPortId++;
        m_state->ports[m_id] = {};
    }

    // Gives back what the port still has, so that another port can open the devices and no
    // callback into a dead transport stays registered. The second test is needed for devices that
    // were followed without being held; after release it no longer matches, because removalPort is
    // then 0.
    ~FakePort() override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        m_state->ports.erase(m_id);

        for (auto& device : m_state->devices)
        {
            if (device->ownerPort == m_id)
                release(*device);

            if (device->removalPort == m_id)
                forgetRemoval(*device);
        }
    }

    // Records which devices are present now. One that is unplugged later stays in the snapshot,
    // but scheduleDevice answers cannotOpen for it. An empty list still counts as success.
    bool buildDeviceList() override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        m_snapshot.clear();

        for (auto& device : m_state->devices)
            if (device->present)
                m_snapshot.add(device.get());

        m_snapshot.sortByLocation();
        return true;
    }

    void releaseDeviceList() override { m_snapshot.clear(); }

    HidDeviceRef firstDevice() override { return m_snapshot.first(); }

    HidDeviceRef nextDevice(HidDeviceRef previous) override { return m_snapshot.next(previous); }

    int32_t vendorId(HidDeviceRef device) override { return read(device, &FakeDevice::vendor); }
    int32_t productId(HidDeviceRef device) override { return read(device, &FakeDevice::product); }
    int32_t versionNumber(HidDeviceRef device) override { return read(device, &FakeDevice::releaseNumber); }

    void registerDeviceMatchingCallback(HidDeviceMatchingCallback callback, void* context) override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        auto& port = m_state->ports[m_id];
        port.callback = callback;
        port.context = context;
    }

    // Arrivals that were delivered before this call are not repeated; such devices are found
    // through buildDeviceList.
    void scheduleWithRunLoop() override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        m_state->ports[m_id].scheduled = true;
    }

    // Works whether or not the device is held. A device has one removal slot, so a later
    // registration replaces the earlier one, and a null callback frees it.
    void registerRemovalCallback(HidDeviceRef ref, HidDeviceRemovalCallback callback, void* context) override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);

        if (auto* device = deviceFor(ref))
        {
            device->removalCallback = callback;
            device->removalContext = context;
            device->removalPort = callback != nullptr ? m_id : 0;
        }
    }

    void registerInputReportCallback(HidDeviceRef ref, uint8_t* report, size_t size, HidReportCallback callback,
                                     void* context) override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);

        if (auto* device = deviceFor(ref))
        {
            device->reportCallback = callback;
            device->reportContext = context;
            device->reportBuffer = callback != nullptr ? report : nullptr;
            device->reportBufferSize = callback != nullptr ? size : 0;
        }
    }

    // The order of the tests decides the answer. Every try on a known device is counted, even a
    // refused one: three tries under permissionDenied give openAttempts 3 and leave the device
    // free. Absence comes before a set problem, so an unplugged device answers cannotOpen whatever
    // was set. A second open gives inUse, even from the port that holds it.
    HidOpenProblem scheduleDevice(HidDeviceRef ref) override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        auto* device = deviceFor(ref);

        if (device == nullptr)
            return HidOpenProblem::cannotOpen;

        ++device->openAttempts;

        if (!device->present)
            return HidOpenProblem::cannotOpen;

        if (device->openProblem != HidOpenProblem::none)
            return device->openProblem;

        if (device->scheduled)
            return HidOpenProblem::inUse;

        device->scheduled = true;
        device->ownerPort = m_id;
        return HidOpenProblem::none;
    }

    void unscheduleDevice(HidDeviceRef ref) override
    {
        // Waits for a delivery made in ownThread mode or by takeWaitingInput to finish. For that
        // reason a report callback running in such a delivery must not call this: it would wait
        // for its own thread.
        const std::lock_guard<std::mutex> delivering(m_state->delivery);
        const std::lock_guard<std::mutex> lock(m_state->lock);

        if (auto* device = deviceFor(ref); device != nullptr && device->ownerPort == m_id)
            release(*device);
    }

    // The id can be read back from the name: device 3 is "/dev/fake-hidraw3", and the notice sink
    // set in the constructor relies on this form.
    std::string nodeName(HidDeviceRef ref) override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        const auto* device = deviceFor(ref);
        return device != nullptr ? kFakeNode + std::to_string(device->id) : std::string();
    }

    // Starts no real timer, just notes what fireRetryTimer shall call. A null callback stops it
    // and sets the interval to 0, which is what isRetryTimerRunning tests.
    void setRetryTimer(HidRetryCallback callback, void* context, int intervalMs) override
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        auto& port = m_state->ports[m_id];
        port.retryCallback = callback;
        port.retryContext = callback != nullptr ? context : nullptr;
        port.retryIntervalMs = callback != nullptr ? intervalMs : 0;
    }

    void takeWaitingInput(HidDeviceRef ref) override
    {
        const std::lock_guard<std::mutex> delivering(m_state->delivery);
        std::vector<std::vector<uint8_t>> waiting;
        {
            // The reports for this device are moved out in their order of sending while those of
            // other devices stay. Delivery follows after this block, since deliverReport takes the
            // same lock.
            const std::lock_guard<std::mutex> lock(m_state->lock);
            auto& held = m_state->held;
            for (auto it = held.begin(); it != held.end();)
            {
                if (it->first == ref)
                {
                    waiting.push_back(std::move(it->second));
                    it = held.erase(it);
                }
                else
                    ++it;
            }
        }
        // The ref is the device's own address and is used without a lookup, so it must be one that
        // this fake handed out.
        auto* device = static_cast<FakeDevice*>(const_cast<void*>(ref));
        for (const auto& report : waiting)
            deliverReport(*m_state, device, report);
        // A held device that has gone says so when asked, as a node that
        // has hung up does, ahead of its removal on the message thread.
        HidReportCallback callback = nullptr;
        void* context = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_state->lock);
            if (device->scheduled && ! device->present && ! device->goneTold)
            {
                // Set once and not reset, so repeated calls tell the loss a single time; plugging
                // again makes a new device with its own flag. The waiting reports have been
                // delivered by now, so the loss comes last.
                device->goneTold = true;
                callback = device->reportCallback;
                context = device->reportContext;
            }
        }
        if (callback != nullptr)
            callback(context, ENODEV, device, 0, 0, nullptr, 0);
    }

    // Each call is counted first, then sorted. One send to a held device, one after unplug and one
    // after release give outputCount 3 but outputsToReleasedDevice 1, because a device that is
    // gone but still held fails without counting as released.
    bool setReport(HidDeviceRef ref, const uint8_t* data, size_t length) override
    {
        FakeHidPlatform::OutputHandler handler;
        {
            const std::lock_guard<std::mutex> lock(m_state->lock);
            auto* device = deviceFor(ref);
            ++m_state->outputCount;

            if (device == nullptr || !device->scheduled || device->ownerPort != m_id)
            {
                ++m_state->outputsToReleasedDevice;
                return false;
            }

            if (!device->present)
                return false;

            m_state->lastOutput.assign(data, data + length);
            // Copied so that it runs without the lock: a handler that answers through
            // sendInputReport needs that lock itself.
            handler = m_state->outputHandler;
        }

        return handler ? handler(data, length) : true;
    }

private:
    // The caller holds lock. Addresses are compared without following ref, so a null or foreign
    // ref simply gives null.
    FakeDevice* deviceFor(HidDeviceRef ref) const
    {
        for (auto& device : m_state->devices)
            if (device.get() == ref)
                return device.get();

        return nullptr;
    }

    int32_t read(HidDeviceRef ref, int32_t FakeDevice::*field) const
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        const auto* device = deviceFor(ref);
        return device != nullptr ? device->*field : 0;
    }

    // The caller holds lock. Clearing the report callback is what stops later reports, including
    // those already queued; the presence, the open problem and the counters stay as they are.
    static void release(FakeDevice& device)
    {
        device.scheduled = false;
        device.ownerPort = 0;
        forgetRemoval(device);
        device.reportCallback = nullptr;
        device.reportBuffer = nullptr;
        device.reportBufferSize = 0;
    }

    static void forgetRemoval(FakeDevice& device)
    {
        device.removalCallback = nullptr;
        device.removalContext = nullptr;
        device.removalPort = 0;
    }

    std::shared_ptr<State> m_state;
    int m_id = 0;
    DeviceSnapshot<FakeDevice> m_snapshot;
};
}

FakeHidPlatform::FakeHidPlatform()
    : m_state(std::make_shared<State>())
{
    // What the transport would tell the user, kept per device.
    std::weak_ptr<State> weak = m_state;
    // Turns the node name back into an id: "/dev/fake-hidraw12" loses its prefix and gives 12.
    // Names without the prefix at the very start are ignored. The sink takes State's lock, so a
    // notice must not be sent while that is held.
    setHidNoticeSink([weak](const HidNotice& notice) {
        const auto state = weak.lock();
        const std::string& node = notice.detail.node;
        if (state == nullptr || notice.kind != HidNotice::Kind::cannotOpen || node.rfind(kFakeNode, 0) != 0)
            return;
        const std::lock_guard<std::mutex> lock(state->lock);
        if (auto* device = state->find(std::stoi(node.substr(std::strlen(kFakeNode)))))
            device->explained.push_back(notice.detail.problem);
    });
}

// Ports share ownership of State, so a transport that outlives this object keeps its devices;
// State goes with the last owner.
FakeHidPlatform::~FakeHidPlatform()
{
    setHidNoticeSink({});
    uninstall();
}

void FakeHidPlatform::install()
{
    // Weak, so that the installed factory does not keep State alive; once State has gone, the
    // factory returns null.
    std::weak_ptr<State> weak = m_state;
    setHidPlatformFactory([weak]() -> std::unique_ptr<HidPlatform> {
        if (auto state = weak.lock())
            return std::make_unique<FakePort>(state);

        return nullptr;
    });
    m_installed = true;
}

void FakeHidPlatform::uninstall()
{
    // A fake that was not installed leaves the current factory alone.
    if (m_installed)
        setHidPlatformFactory(nullptr);

    m_installed = false;
}

std::unique_ptr<HidPlatform> FakeHidPlatform::makePlatform()
{
    return std::make_unique<FakePort>(m_state);
}

FakeHidPlatform::DeviceId FakeHidPlatform::addDevice(uint32_t location, int32_t vendor, int32_t product,
                                                     int32_t releaseNumber)
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    auto device = std::make_unique<FakeDevice>();
    // Follows from the count, as devices are not erased: with two devices present or unplugged,
    // the next gets id 3.
    device->id = static_cast<DeviceId>(m_state->devices.size()) + 1;
    device->location = location;
    device->vendor = vendor;
    device->product = product;
    device->releaseNumber = releaseNumber;
    m_state->devices.push_back(std::move(device));
    return m_state->devices.back()->id;
}

FakeHidPlatform::DeviceId FakeHidPlatform::plug(uint32_t location, int32_t vendor, int32_t product,
                                                int32_t releaseNumber)
{
    const auto id = addDevice(location, vendor, product, releaseNumber);
    std::vector<int> ports;
    FakeDevice* device = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        device = m_state->find(id);

        // The ports are fixed at the moment of plugging. A transport made later gets no arrival
        // for this device but finds it in its snapshot.
        for (const auto& port : m_state->ports)
            ports.push_back(port.first);
    }

    for (const auto port : ports)
        post(m_state, [port, device](State& state) { deliverArrival(state, port, device); });

    return id;
}

void FakeHidPlatform::unplug(DeviceId id)
{
    FakeDevice* device = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        device = m_state->find(id);

        if (device == nullptr || !device->present)
            return;

        // Takes effect at once, so sends and opens fail while the removal still waits in the
        // message loop. It also makes a second unplug return early, so the removal is posted once.
        device->present = false;
    }

    post(m_state, [device](State& state) { deliverRemoval(state, device); });
}

void FakeHidPlatform::sendInputReport(DeviceId id, const uint8_t* data, size_t length)
{
    FakeDevice* device = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        device = m_state->find(id);

        // A device that has gone sends nothing more; what it sent before
        // still arrives ahead of its removal.
        if (device == nullptr || !device->present)
            return;
    }

    if (data == nullptr && length > 0)
        return;

    // Copied because the caller's bytes may be gone when the report is delivered. A null pointer
    // with length 0 gives an empty report, which is delivered like others.
    std::vector<uint8_t> report(data, data + length);
    InputDelivery delivery = InputDelivery::messageThread;
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);
        delivery = m_state->inputDelivery;
        if (delivery == InputDelivery::held)
        {
            m_state->held.emplace_back(device, std::move(report));
            return;
        }
    }
    if (delivery == InputDelivery::ownThread)
    {
        // Makes deliveries take turns and keeps unscheduleDevice waiting until the callback
        // returns. The callback must not send another report in this mode, as it would lock the
        // same mutex twice.
        const std::lock_guard<std::mutex> delivering(m_state->delivery);
        deliverReport(*m_state, device, report);
        return;
    }
    post(m_state, [device, report = std::move(report)](State& state) { deliverReport(state, device, report); });
}

// Applies to reports sent from now on. Those already held stay held until takeWaitingInput, and
// those already posted still arrive on the message thread.
void FakeHidPlatform::setInputDelivery(InputDelivery delivery)
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->inputDelivery = delivery;
}

int FakeHidPlatform::heldReports() const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    return static_cast<int>(m_state->held.size());
}

// Passing false clears any open problem, also one set through setOpenProblem.
void FakeHidPlatform::setOpenRefused(DeviceId id, bool refused)
{
    setOpenProblem(id, refused ? HidOpenProblem::permissionDenied : HidOpenProblem::none);
}

// Looked at by the next scheduleDevice; a device that is already held stays held.
void FakeHidPlatform::setOpenProblem(DeviceId id, HidOpenProblem problem)
{
    const std::lock_guard<std::mutex> lock(m_state->lock);

    if (auto* device = m_state->find(id))
        device->openProblem = problem;
}

void FakeHidPlatform::setOutputHandler(OutputHandler handler)
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->outputHandler = std::move(handler);
}

// Stays true after unplug until the transport lets the device go.
bool FakeHidPlatform::isHeld(DeviceId id) const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    const auto* device = m_state->find(id);
    return device != nullptr && device->scheduled;
}

bool FakeHidPlatform::isFollowed(DeviceId id) const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    const auto* device = m_state->find(id);
    return device != nullptr && device->removalCallback != nullptr;
}

int FakeHidPlatform::openAttempts(DeviceId id) const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    const auto* device = m_state->find(id);
    return device != nullptr ? device->openAttempts : 0;
}

std::vector<HidOpenProblem> FakeHidPlatform::explanations(DeviceId id) const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    const auto* device = m_state->find(id);
    return device != nullptr ? device->explained : std::vector<HidOpenProblem> {};
}

// With several timers running, this is the interval of the port with the lowest id, the one
// created first.
int FakeHidPlatform::retryIntervalMs() const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);

    for (const auto& port : m_state->ports)
        if (port.second.retryCallback != nullptr)
            return port.second.retryIntervalMs;

    return 0;
}

bool FakeHidPlatform::isRetryTimerRunning() const
{
    return retryIntervalMs() > 0;
}

void FakeHidPlatform::fireRetryTimer()
{
    // Collected first and called without the lock, because a tick may open devices or stop its own
    // timer through the port.
    std::vector<std::pair<HidRetryCallback, void*>> ticks;
    {
        const std::lock_guard<std::mutex> lock(m_state->lock);

        for (const auto& port : m_state->ports)
            if (port.second.retryCallback != nullptr)
                ticks.emplace_back(port.second.retryCallback, port.second.retryContext);
    }

    for (const auto& tick : ticks)
        tick.first(tick.second);
}

int FakeHidPlatform::outputCount() const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->outputCount;
}

int FakeHidPlatform::outputsToReleasedDevice() const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->outputsToReleasedDevice;
}

std::vector<uint8_t> FakeHidPlatform::lastOutput() const
{
    const std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->lastOutput;
}

// Reports in held mode are not counted, so deliverAll can return true while heldReports is above
// 0.
int FakeHidPlatform::pendingDeliveries() const
{
    return m_state->pending.load();
}

bool FakeHidPlatform::deliverAll(int timeoutMs)
{
    return runMessageLoopUntil([this] { return pendingDeliveries() == 0; }, timeoutMs);
}

// The condition is tested before the time, so one that already holds gives true even with
// timeoutMs 0; one that does not then gives false without running the loop.
bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        // Short turns of 1 ms let the condition be tested again soon after each batch of messages.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }

    return true;
}
