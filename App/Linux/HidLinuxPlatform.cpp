#include "HidPlatform.h"

namespace
{
// Until the udev side lands: a system without HID devices.
class EmptyHidPlatform : public HidPlatform
{
public:
    bool buildDeviceList() override { return false; }
    void releaseDeviceList() override {}
    HidDeviceRef firstDevice() override { return nullptr; }
    HidDeviceRef nextDevice(HidDeviceRef) override { return nullptr; }
    int32_t vendorId(HidDeviceRef) override { return 0; }
    int32_t productId(HidDeviceRef) override { return 0; }
    int32_t versionNumber(HidDeviceRef) override { return 0; }
    void registerDeviceMatchingCallback(HidDeviceMatchingCallback, void*) override {}
    void scheduleWithRunLoop() override {}
    void registerRemovalCallback(HidDeviceRef, HidDeviceRemovalCallback, void*) override {}
    void registerInputReportCallback(HidDeviceRef, uint8_t*, size_t, HidReportCallback, void*) override {}
    bool scheduleDevice(HidDeviceRef) override { return false; }
    void unscheduleDevice(HidDeviceRef) override {}
    bool setReport(HidDeviceRef, const uint8_t*, size_t) override { return false; }
};
}

std::unique_ptr<HidPlatform> createSystemHidPlatform()
{
    return std::make_unique<EmptyHidPlatform>();
}
