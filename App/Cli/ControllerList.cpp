/*
 * Walks the HID device list once between building and releasing it, keeps the entries with the
 * right vendor and product, and reports one line or event for each controller.
 */
#include "ControllerList.h"

#include "HidPlatform.h"
#include "HidUtil.h"

#include <set>

int listControllers(CliReport& report)
{
    const std::unique_ptr<HidPlatform> platform = createHidPlatform();
    if (! platform->buildDeviceList())
    {
        report.error("cannot read the system's list of HID devices", 1);
        return 1;
    }

    std::set<std::string> listed;
    int count = 0;
    for (HidDeviceRef device = platform->firstDevice(); device != nullptr; device = platform->nextDevice(device))
    {
        if (platform->vendorId(device) != kHidVendorId || platform->productId(device) != HidDeviceType[1])
            continue;
        // A controller with several HID interfaces is one controller.
        const std::string physical = platform->physicalDevice(device);
        // Two interfaces with the same physical name count once. An entry without a name cannot be
        // compared, so it is listed by itself.
        if (! physical.empty() && ! listed.insert(physical).second)
            continue;
        const std::string version = CliReport::version(versionFromReleaseNumber(platform->versionNumber(device)));
        report.say("QMX-T4 in update mode (firmware " + version + ")");
        report.event("controller", { { "version", version } });
        ++count;
    }
    platform->releaseDeviceList();

    // In JSON an empty list produces no output at all, only status 0.
    if (count == 0)
        report.say("No QMX-T4 in update mode is connected.");
    return 0;
}
