#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The Linux side of the HID link: libudev lists the hidraw nodes and watches
// them come and go, the hidraw character devices carry the reports, and the
// message loop (juce::LinuxEventLoop) serves both file descriptors, so every
// callback runs on the message thread. A node is held with an exclusive
// advisory lock (flock), so that two updaters never drive one controller; a
// node another process has locked counts as in use. createSystemHidPlatform
// (HidPlatform.h) returns it. Its parts: HidLinuxPlatform.cpp (the platform,
// hot-plug and the retry), HidUdevNodes.cpp (what udev lists and announces),
// HidDeviceLock.cpp (opening and locking a controller's nodes) and
// HidReportIo.cpp (the reports), sharing HidLinuxDevice.h.
//
// The helpers below turn udev's text properties into the numbers the
// transport compares.
namespace HidLinux
{
struct UsbIds
{
    int32_t vendor = 0;
    int32_t product = 0;
};

// Vendor and product from a "hid" device's HID_ID property,
// "BBBB:VVVVVVVV:PPPPPPPP" in hexadecimal; nothing when malformed.
std::optional<UsbIds> parseHidId(const char* hidId);

// A hexadecimal sysfs value such as bcdDevice "0123" (0x0123); 0 when missing
// or malformed.
int32_t parseHex(const char* text);

// Where a device sits: bus number, the port path ("1.4.2") and the interface
// number, so that sorting these keys orders devices by USB location and then
// by interface. Devices without a USB location sort last.
std::vector<int> locationKey(const char* busNumber, const char* portPath, const char* interfaceNumber);
}
