/*
 * Turns libudev's answers into plain facts about hidraw nodes. The listing and the monitor supply
 * udev_device objects, and readNode flattens one into a LinuxHidDevice by walking up to its hid
 * and USB parents. lowerInterfaceMissing works from the USB device's sysfs folder instead, to tell
 * whether interfaces numbered below a usable one are still to come. Nothing here keeps state
 * between calls.
 */
#include "HidLinuxDevice.h"
#include "HidLinuxPlatform.h"

#include <cstring>
#include <memory>

#include <dirent.h>

// What udev says of the hidraw nodes: the list, the watch for arrivals and
// departures, and each node's properties.
namespace HidLinux
{
// An empty list still returns true; false means that the listing itself failed. The device handed
// to the callback is owned by the loop and must not be kept without a reference of its own.
bool forEachHidrawNode(udev* u, const std::function<void(udev_device*)>& each)
{
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(u));

    if (enumerate == nullptr || udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw") < 0
        || udev_enumerate_scan_devices(enumerate.get()) < 0)
        return false;

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevPtr<udev_device> device(udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));

        // A node can vanish between the scan and this lookup; it is then skipped.
        if (device != nullptr)
            each(device.get());
    }

    return true;
}

UdevPtr<udev_monitor> openHidrawMonitor(udev* u)
{
    // The "udev" source announces a node after udev has applied its rules,
    // so its permissions are already in place.
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(u, "udev"));

    if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(monitor.get()) < 0)
        return nullptr;

    return monitor;
}

void readNode(LinuxHidDevice& d, udev_device* device)
{
    d.syspath = udev_device_get_syspath(device);
    d.present = true;

    const char* devnode = udev_device_get_devnode(device);
    d.devnode = devnode != nullptr ? devnode : std::string("/dev/") + udev_device_get_sysname(device);

    // The parents belong to the child device, so they are not released here.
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
}

// True while an interface below lowestReady is absent, or is HID without a ready node. With
// lowestReady 2, finding only interface 0 gives 1 < 2, so true; finding 0 and 1, neither of them a
// HID interface still waiting, gives 2 < 2, so false. The count relies on interfaces being
// numbered from 0 without gaps.
bool lowerInterfaceMissing(udev* u, const std::string& usbDevice, int lowestReady,
                           const std::function<bool(const std::string&)>& hasReadyNode)
{
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(usbDevice.c_str()), ::closedir);
    UdevPtr<udev_device> usb(udev_device_new_from_syspath(u, usbDevice.c_str()));

    if (folder == nullptr || usb == nullptr)
        return false;

    // The colon tells interfaces from devices behind a hub: "1-4:" matches "1-4:1.0" but not
    // "1-4.2".
    const std::string prefix = std::string(udev_device_get_sysname(usb.get())) + ":";
    int lowerPresent = 0;

    while (const dirent* child = ::readdir(folder.get()))
    {
        if (std::strncmp(child->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;

        const auto path = usbDevice + "/" + child->d_name;
        UdevPtr<udev_device> usbInterface(udev_device_new_from_syspath(u, path.c_str()));
        const char* devtype = usbInterface != nullptr ? udev_device_get_devtype(usbInterface.get()) : nullptr;

        if (devtype == nullptr || std::strcmp(devtype, "usb_interface") != 0)
            continue;

        const auto attribute = [&](const char* name) {
            return HidLinux::parseHex(udev_device_get_sysattr_value(usbInterface.get(), name));
        };

        if (attribute("bInterfaceNumber") >= lowestReady)
            continue;

        ++lowerPresent;

        // Class 3 is HID in USB; for other classes being present is enough.
        if (attribute("bInterfaceClass") == 3 && !hasReadyNode(path))
            return true;
    }

    return lowerPresent < lowestReady;
}
}
