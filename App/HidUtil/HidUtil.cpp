#include "HidUtil.h"

#include <algorithm>
#include <cstring>
#include <utility>

HidUtil* HidUtil::m_pinstance = nullptr;

namespace
{
int32_t productIdFor(int32_t deviceType)
{
    if (deviceType < 0 || deviceType >= static_cast<int32_t>(std::size(HidDeviceType)))
        return 0;

    return HidDeviceType[deviceType];
}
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
    finalize();
}

bool HidUtil::initialize(HidHandler* handler, int32_t deviceType)
{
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

    if (m_platform->vendorId(device) != kHidVendorId)
        return false;

    // A wanted product ID of 0 means "take nothing": a device without a
    // product ID property must not pass as a match.
    const auto wantedProduct = productIdFor(m_deviceType);

    if (wantedProduct == 0 || m_platform->productId(device) != wantedProduct)
        return false;

    const std::lock_guard<std::mutex> lock(m_deviceLock);

    m_report.fill(0);
    m_reportLength = 0;
    m_platform->registerRemovalCallback(device, Handle_IOHIDDeviceRemovalCallback, this);
    m_platform->registerInputReportCallback(device, m_report.data(), m_report.size(),
                                            Handle_IOHIDDeviceIOHIDReportCallback, nullptr);

    if (!m_platform->scheduleDevice(device))
    {
        m_platform->registerRemovalCallback(device, nullptr, nullptr);
        m_platform->registerInputReportCallback(device, m_report.data(), m_report.size(), nullptr, nullptr);
        return false;
    }

    m_device = device;
    return true;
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

    const std::lock_guard<std::mutex> lock(m_deviceLock);

    m_platform->registerRemovalCallback(m_device, nullptr, nullptr);
    m_platform->registerInputReportCallback(m_device, m_report.data(), m_report.size(), nullptr, nullptr);
    m_platform->unscheduleDevice(m_device);
    m_device = nullptr;
    m_report.fill(0);
    m_reportLength = 0;
    return true;
}

int32_t HidUtil::deviceVersion()
{
    if (m_device == nullptr)
        return 0;

    const int32_t v = m_platform->versionNumber(m_device);
    return (v / 4096) * 1000 + ((v % 4096) / 256) * 100 + ((v % 256) / 16) * 10 + (v % 16);
}

uint32_t HidUtil::deviceInput(unsigned char* destination, uint32_t capacity)
{
    if (destination == nullptr || capacity == 0 || m_device == nullptr)
        return 0;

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

void HidUtil::finalize()
{
    // A transport that never became active leaves the active one's device
    // list and callbacks alone.
    if (!isActive())
    {
        m_handler = nullptr;
        return;
    }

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

    if (transport == nullptr || sender == nullptr || transport->m_device == nullptr)
        return;

    // Only the held device's removal lets it go.
    if (sender != transport->m_device)
        return;

    transport->deviceRemoval();

    if (transport->m_handler != nullptr)
        transport->m_handler->removalCallBack();
}

void HidUtil::Handle_IOHIDDeviceIOHIDReportCallback(void*, int, HidDeviceRef, int, uint32_t, uint8_t*, long length)
{
    auto* transport = m_pinstance;

    if (transport == nullptr || transport->m_device == nullptr)
        return;

    transport->m_reportLength = static_cast<uint32_t>(std::clamp<long>(length, 0, kReportSize));

    if (transport->m_handler != nullptr)
        transport->m_handler->inputCallBack();
}
