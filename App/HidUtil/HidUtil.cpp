#include "HidUtil.h"

#include <algorithm>
#include <cstring>
#include <utility>

HidUtil* HidUtil::m_pinstance = nullptr;

namespace
{
int32_t productIdFor(int32_t deviceType)
{
    // Types outside the two-entry table, such as -1 or 2, give 0, which checkID treats as nothing
    // to take.
    if (deviceType < 0 || deviceType >= static_cast<int32_t>(std::size(HidDeviceType)))
        return 0;

    return HidDeviceType[deviceType];
}
}

bool isWantedController(HidPlatform& platform, HidDeviceRef device, int32_t deviceType)
{
    const auto wantedProduct = productIdFor(deviceType);
    return device != nullptr && platform.vendorId(device) == kHidVendorId && wantedProduct != 0
        && platform.productId(device) == wantedProduct;
}

HidUtil::HidUtil()
    : HidUtil(createHidPlatform())
{
}

HidUtil::HidUtil(std::unique_ptr<HidPlatform> platform)
    : m_platform(std::move(platform))
{
}

HidUtil::~HidUtil()
{
    // The platform's callbacks carry a raw pointer to this object, so they are withdrawn before
    // its members go.
    finalize();
}

bool HidUtil::initialize(HidHandler* handler, int32_t deviceType)
{
    // A null platform is refused here, so an active transport has one and code behind isActive may
    // use m_platform unchecked.
    if (m_pinstance != nullptr || m_platform == nullptr)
        return false;

    m_pinstance = this;
    m_handler = handler;
    m_deviceType = deviceType;
    m_platform->buildDeviceList();
    return true;
}

bool HidUtil::deviceMatching()
{
    if (!isActive())
        return false;

    if (m_device != nullptr)
        return true;

    bool accepted = false;

    // A matching device that fails to open is noted in m_unopened by checkID, and the scan goes on
    // to the next.
    for (auto device = m_platform->firstDevice(); device != nullptr; device = m_platform->nextDevice(device))
    {
        if (checkID(device))
        {
            accepted = true;
            break;
        }
    }

    if (!accepted)
        deviceRemoval();

    registerDeviceMatching();
    return accepted;
}

bool HidUtil::checkID(HidDeviceRef device)
{
    if (device == nullptr || m_device != nullptr)
        return false;

    if (! isWantedController(*m_platform, device, m_deviceType))
        return false;

    {
        const std::lock_guard<std::mutex> lock(m_reportLock);
        m_report.fill(0);
        m_reportLength = 0;
    }

    // No lock is held while the platform starts or stops a device: its
    // reader may be delivering a report that waits for the update thread,
    // which may be waiting for m_deviceLock. Nothing is sent before the
    // device is held.
    m_platform->registerRemovalCallback(device, Handle_IOHIDDeviceRemovalCallback, this);
    m_platform->registerInputReportCallback(device, m_incoming.data(), m_incoming.size(),
                                            Handle_IOHIDDeviceIOHIDReportCallback, this);
    const HidOpenProblem problem = m_platform->scheduleDevice(device);

    if (problem == HidOpenProblem::none)
    {
        const std::lock_guard<std::mutex> lock(m_deviceLock);
        m_device = device;
    }
    else
        // Its removal callback stays: it ends the retries when it goes.
        m_platform->registerInputReportCallback(device, m_incoming.data(), m_incoming.size(), nullptr, nullptr);

    if (problem != HidOpenProblem::none)
    {
        noteUnopened(device, problem);
        return false;
    }

    forgetUnopened(device);
    updateRetryTimer();
    return true;
}

void HidUtil::noteUnopened(HidDeviceRef device, HidOpenProblem problem)
{
    const auto known = std::find_if(m_unopened.begin(), m_unopened.end(),
                                    [device](const Unopened& u) { return u.device == device; });

    // Told once per node, and again only when the reason changes.
    const bool news = known == m_unopened.end() || known->problem != problem;
    if (known == m_unopened.end())
        m_unopened.push_back({ device, problem });
    else
        known->problem = problem;
    if (news && problem != HidOpenProblem::none)
        tellHidNotice({ HidNotice::Kind::cannotOpen,
                        { problem, m_platform->nodeName(device), m_platform->openError(device) } });

    updateRetryTimer();
}

bool HidUtil::forgetUnopened(HidDeviceRef device)
{
    const auto known = std::find_if(m_unopened.begin(), m_unopened.end(),
                                    [device](const Unopened& u) { return u.device == device; });

    if (known == m_unopened.end())
        return false;

    m_unopened.erase(known);
    return true;
}

void HidUtil::retryUnopened()
{
    // A copy: taking a device changes the list.
    const auto candidates = m_unopened;

    for (const auto& candidate : candidates)
    {
        // checkID does not tell the handler itself, so success is announced here. With one device
        // held, checkID would refuse the rest.
        if (checkID(candidate.device))
        {
            if (m_handler != nullptr)
                m_handler->matchingCallBack();

            return;
        }
    }
}

// The timer runs only while there is something to retry: no busy waiting
// while a controller is held, or once the last unopened one has gone.
void HidUtil::updateRetryTimer()
{
    const bool wanted = isActive() && m_device == nullptr && !m_unopened.empty();

    // Acting only on a change leaves a running timer alone when a failed retry comes through
    // noteUnopened again.
    if (wanted == m_retrying)
        return;

    m_retrying = wanted;

    if (wanted)
        m_platform->setRetryTimer(Handle_RetryTimer, this, kRetryIntervalMs);
    else
        m_platform->setRetryTimer(nullptr, nullptr, 0);
}

HidOpenProblem HidUtil::getProblem() const
{
    if (!isActive() || m_device != nullptr || m_unopened.empty())
        return HidOpenProblem::none;

    // With two devices listed, the earlier one's problem is given; once that one is unplugged, the
    // later one moves to the front.
    return m_unopened.front().problem;
}

HidOpenDetail HidUtil::getProblemDetail() const
{
    HidOpenDetail detail;
    detail.problem = getProblem();
    if (detail.problem == HidOpenProblem::none)
        return detail;
    const HidDeviceRef device = m_unopened.front().device;
    detail.node = m_platform->nodeName(device);
    detail.error = m_platform->openError(device);
    return detail;
}

void HidUtil::registerDeviceMatching()
{
    if (m_matchingRegistered)
        return;

    m_matchingRegistered = true;
    m_platform->registerDeviceMatchingCallback(Handle_DeviceMatchingCallback, m_pinstance);
    m_platform->scheduleWithRunLoop();
}

bool HidUtil::deviceRemoval()
{
    if (m_device == nullptr)
        return false;

    HidDeviceRef device = nullptr;
    {
        // A send in progress ends first; none starts afterwards.
        const std::lock_guard<std::mutex> lock(m_deviceLock);
        device = m_device;
        m_device = nullptr;
    }

    m_platform->registerRemovalCallback(device, nullptr, nullptr);
    m_platform->registerInputReportCallback(device, m_incoming.data(), m_incoming.size(), nullptr, nullptr);
    m_platform->unscheduleDevice(device);
    {
        const std::lock_guard<std::mutex> lock(m_reportLock);
        m_report.fill(0);
        m_reportLength = 0;
    }

    updateRetryTimer();
    return true;
}

int32_t HidUtil::deviceVersion()
{
    if (m_device == nullptr)
        return 0;

    // For example, release number 0x0210 gives 2 * 100 + 1 * 10 + 0 = 210.
    return versionFromReleaseNumber(m_platform->versionNumber(m_device));
}

uint32_t HidUtil::deviceInput(unsigned char* destination, uint32_t capacity)
{
    if (destination == nullptr || capacity == 0)
        return 0;

    const std::lock_guard<std::mutex> lock(m_reportLock);
    const auto n = std::min(m_reportLength, capacity);
    std::memcpy(destination, m_report.data(), n);
    return n;
}

bool HidUtil::deviceOutput(const unsigned char* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0)
        return false;

    // Held across the send: a removal on the message thread waits until the
    // report is out, and a send that comes after it finds no device.
    const std::lock_guard<std::mutex> lock(m_deviceLock);

    if (m_device == nullptr)
        return false;

    return m_platform->setReport(m_device, bytes, count);
}

void HidUtil::takeWaitingInput()
{
    HidDeviceRef device = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_deviceLock);
        device = m_device;
    }

    // The platform keeps a device that is let go meanwhile safe.
    if (device != nullptr)
        m_platform->takeWaitingInput(device);
}

void HidUtil::finalize()
{
    // A transport that never became active leaves the active one's device
    // list and callbacks alone.
    if (!isActive())
    {
        m_handler = nullptr;
        return;
    }

    for (const auto& unopened : m_unopened)
        m_platform->registerRemovalCallback(unopened.device, nullptr, nullptr);

    // Emptied before deviceRemoval, whose updateRetryTimer call would otherwise start the timer
    // again for the devices still listed.
    m_unopened.clear();
    updateRetryTimer();
    deviceRemoval();
    m_platform->releaseDeviceList();
    m_platform->registerDeviceMatchingCallback(nullptr, nullptr);
    m_pinstance = nullptr;
    m_handler = nullptr;
}

void HidUtil::Handle_DeviceMatchingCallback(void* context, int, void*, HidDeviceRef device)
{
    auto* transport = static_cast<HidUtil*>(context);

    if (transport == nullptr || !transport->isActive())
        return;

    if (transport->checkID(device) && transport->m_handler != nullptr)
        transport->m_handler->matchingCallBack();
}

void HidUtil::Handle_IOHIDDeviceRemovalCallback(void* context, int, HidDeviceRef sender)
{
    auto* transport = static_cast<HidUtil*>(context);

    if (transport == nullptr || sender == nullptr)
        return;

    // A controller that could not be opened has gone: nothing was held, so
    // the handler is not told; there is one fewer to try again.
    if (transport->forgetUnopened(sender))
    {
        transport->m_platform->registerRemovalCallback(sender, nullptr, nullptr);
        transport->updateRetryTimer();
        return;
    }

    if (transport->m_device == nullptr)
        return;

    // Only the held device's removal lets it go.
    if (sender != transport->m_device)
        return;

    // Done before the handler is told, so inside removalCallBack deviceVersion and deviceInput
    // already return 0.
    transport->deviceRemoval();

    if (transport->m_handler != nullptr)
        transport->m_handler->removalCallBack();
}

// On the platform's reader, between the device's scheduling and its
// unscheduling, one report at a time.
void HidUtil::Handle_IOHIDDeviceIOHIDReportCallback(void* context, int result, HidDeviceRef, int, uint32_t,
                                                   uint8_t* report, long length)
{
    auto* transport = static_cast<HidUtil*>(context);

    if (transport == nullptr)
        return;

    if (result != 0)
    {
        if (transport->m_handler != nullptr)
            transport->m_handler->linkLostCallBack();
        return;
    }

    {
        const std::lock_guard<std::mutex> lock(transport->m_reportLock);
        const auto n = static_cast<size_t>(std::clamp<long>(length, 0, kReportSize));
        if (report != nullptr)
            std::memcpy(transport->m_report.data(), report, std::min(n, transport->m_incoming.size()));
        transport->m_reportLength = static_cast<uint32_t>(n);
    }

    if (transport->m_handler != nullptr)
        transport->m_handler->inputCallBack();
}

void HidUtil::Handle_RetryTimer(void* context)
{
    auto* transport = static_cast<HidUtil*>(context);

    // A retry that succeeds cancels the timer from inside this callback.
    if (transport != nullptr && transport->isActive())
        transport->retryUnopened();
}
