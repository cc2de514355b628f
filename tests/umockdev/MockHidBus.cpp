/*
 * Describes USB HID devices to umockdev as text, sends their udev events and gives tests
 * byte-level access to the controller's side of a node. add() builds the sysfs chain from the USB
 * device down to the hidraw node and returns its paths, which remove(), change() and peerFd() then
 * work from. The free functions at the end loop over partial transfers, since the node's far end
 * is a byte stream without report boundaries.
 */
#include "MockHidBus.h"

#include <cerrno>
#include <cstdio>

#include <glib.h>
#include <poll.h>
#include <umockdev.h>
#include <unistd.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace
{
std::string hex4(int32_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}

// HID_ID has eight upper-case digits per number, unlike the four lower-case ones of the USB
// attributes: 0x12ab gives "000012AB".
std::string hex8(int32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value) & 0xFFFFu);
    return text;
}
}

MockHidBus::MockHidBus()
    : m_testbed(umockdev_testbed_new())
{
}

MockHidBus::~MockHidBus()
{
    g_object_unref(m_testbed);
}

MockHidBus::Device MockHidBus::add(const Description& d)
{
    const auto bus = std::to_string(d.bus);
    // Bus 1 and port path "2" give the USB device "1-2", whose interface 0 is "1-2:1.0".
    const auto usbName = bus + "-" + d.portPath;
    const auto usbPath = "/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + usbName;
    const auto interfacePath = usbPath + "/" + usbName + ":1." + std::to_string(d.interfaceNumber);
    char hidName[32];
    // Bus type 0003 is USB; the last number is an instance count, here made unique by the hidraw
    // index.
    std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", static_cast<unsigned>(d.vendor) & 0xFFFFu,
                  static_cast<unsigned>(d.product) & 0xFFFFu, static_cast<unsigned>(d.hidrawIndex + 1));
    const auto hidPath = interfacePath + "/" + hidName;
    const auto node = "hidraw" + std::to_string(d.hidrawIndex);
    const auto rawPath = hidPath + "/hidraw/" + node;

    const auto usbText = "P: " + usbPath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                    + "A: idVendor=" + hex4(d.vendor) + "\nA: idProduct=" + hex4(d.product)
                    + "\nA: bcdDevice=" + hex4(d.bcdDevice) + "\nA: busnum=" + bus + "\nA: devpath=" + d.portPath
                    + "\n\n";
    // Without the USB part the parent must already have been added with the same bus and port
    // path.
    const auto text = (d.newUsbDevice ? usbText : std::string())
                    + "P: " + interfacePath + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                    + "A: bInterfaceNumber=0" + std::to_string(d.interfaceNumber) + "\nA: bInterfaceClass=03\n\n"
                    + "P: " + hidPath + "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:" + hex8(d.vendor) + ":"
                    + hex8(d.product) + "\n\n"
                    + "P: " + rawPath + "\nN: " + node + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node
                    + "\nA: dev=240:" + std::to_string(d.hidrawIndex) + "\n\n";

    GError* error = nullptr;

    if (!umockdev_testbed_add_from_string(m_testbed, text.c_str(), &error))
    {
        std::fprintf(stderr, "cannot add the mocked device: %s\n", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return {};
    }

    // The description names paths without "/sys", while the testbed calls that take a device want
    // it in front.
    Device device { { "/sys" + interfacePath, "/sys" + hidPath, "/sys" + rawPath }, "/dev/" + node };

    // The USB device is listed just by the entry that created it, so removing a sibling interface
    // leaves the parent in place.
    if (d.newUsbDevice)
        device.syspaths.insert(device.syspaths.begin(), "/sys" + usbPath);

    return device;
}

void MockHidBus::remove(const Device& device)
{
    // The event goes out while the device still exists in the testbed, as it is looked up there.
    umockdev_testbed_uevent(m_testbed, device.syspaths.back().c_str(), "remove");

    for (auto at = device.syspaths.rbegin(); at != device.syspaths.rend(); ++at)
        umockdev_testbed_remove_device(m_testbed, at->c_str());
}

void MockHidBus::change(const Device& device)
{
    umockdev_testbed_uevent(m_testbed, device.syspaths.back().c_str(), "change");
}

int MockHidBus::peerFd(const Device& device)
{
    return umockdev_testbed_get_dev_fd(m_testbed, device.devnode.c_str());
}

std::string MockHidBus::rootPath(const std::string& devPath) const
{
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    std::string path = std::string(root) + devPath;
    g_free(root);
    return path;
}

bool readExactly(int fd, uint8_t* buffer, size_t length, int timeoutMs)
{
    // One deadline covers the whole read, so bytes that trickle in cannot stretch the wait.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    size_t have = 0;

    while (have < length)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return false;

        pollfd readable { fd, POLLIN, 0 };

        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
        if (::poll(&readable, 1, static_cast<int>(deadline - now)) <= 0)
            continue;

        // Asks for the missing bytes alone, so the start of a following report stays in the
        // stream.
        const auto n = ::read(fd, buffer + have, length - have);

        if (n > 0)
            have += static_cast<size_t>(n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return false;
    }

    return true;
}

bool writeAll(int fd, const uint8_t* buffer, size_t length)
{
    size_t done = 0;

    while (done < length)
    {
        // A short write moves `done` on, and the next round sends the rest.
        const auto n = ::write(fd, buffer + done, length - done);

        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
    }

    return true;
}
