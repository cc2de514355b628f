#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

// USB HID devices in a umockdev testbed, described as the kernel shows them:
// the USB device (idVendor, idProduct, bcdDevice, bus number and port path),
// its interface, the "hid" device with HID_ID, and the hidraw node. Adding a
// device sends its udev "add" events; a monitor must already be listening.
class MockHidBus
{
public:
    struct Device
    {
        std::vector<std::string> syspaths; // parents first, the hidraw node last
        std::string devnode;               // "/dev/hidrawN"
    };

    struct Description
    {
        int bus = 1;
        std::string portPath = "1";
        int interfaceNumber = 0;
        int32_t vendor = 0;
        int32_t product = 0;
        int32_t bcdDevice = 0;
        int hidrawIndex = 0; // a node name can be used once per testbed
        bool newUsbDevice = true; // false: another interface of a USB device already added
    };

    MockHidBus();
    ~MockHidBus();

    MockHidBus(const MockHidBus&) = delete;
    MockHidBus& operator=(const MockHidBus&) = delete;

    // An empty device (no syspaths) when the testbed refused it.
    Device add(const Description& description);
    // Sends the "remove" event, then removes the nodes children first.
    void remove(const Device& device);
    // Sends a "change" event for the hidraw node, as udev re-applying its
    // rules does.
    void change(const Device& device);
    // The controller's side of the device node (a byte stream); owned by the
    // testbed.
    int peerFd(const Device& device);
    // The testbed's own file behind a /dev path.
    std::string rootPath(const std::string& devPath) const;

private:
    UMockdevTestbed* m_testbed = nullptr;
};

// Reads exactly length bytes from fd, waiting at most timeoutMs in all.
bool readExactly(int fd, uint8_t* buffer, size_t length, int timeoutMs = 5000);
// Writes all length bytes to fd.
bool writeAll(int fd, const uint8_t* buffer, size_t length);
