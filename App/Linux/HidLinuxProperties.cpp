/*
 * Parses udev's strings, null pointers included. parseHidId reports a malformed ID as nothing,
 * while parseHex falls back to 0, which looks the same as a real zero. locationKey reads the
 * interface number through parseHex, so a missing one counts as 0.
 */
#include "HidLinuxPlatform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

// udev's text properties turned into the numbers the transport compares.
namespace HidLinux
{
std::optional<UsbIds> parseHidId(const char* hidId)
{
    if (hidId == nullptr)
        return std::nullopt;

    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    int consumed = 0;

    // %n stores the length read without adding to the count of 3, so text after the product is
    // refused.
    if (std::sscanf(hidId, "%x:%x:%x%n", &bus, &vendor, &product, &consumed) != 3 || hidId[consumed] != '\0')
        return std::nullopt;

    if (vendor > 0xFFFF || product > 0xFFFF)
        return std::nullopt;

    return UsbIds { static_cast<int32_t>(vendor), static_cast<int32_t>(product) };
}

int32_t parseHex(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 0;

    char* end = nullptr;
    errno = 0;
    const auto value = std::strtol(text, &end, 16);

    while (end != nullptr && (*end == '\n' || *end == ' '))
        ++end;

    if (errno != 0 || end == nullptr || *end != '\0' || value < 0 || value > 0xFFFF)
        return 0;

    return static_cast<int32_t>(value);
}

// Bus "1", ports "1.4.2" and interface "00" give { 1, 1, 4, 2, 0 }.
std::vector<int> locationKey(const char* busNumber, const char* portPath, const char* interfaceNumber)
{
    if (busNumber == nullptr || portPath == nullptr)
        return { INT_MAX };

    std::vector<int> key { std::atoi(busNumber) };
    const char* at = portPath;

    while (*at != '\0')
    {
        char* end = nullptr;
        key.push_back(static_cast<int>(std::strtol(at, &end, 10)));

        // Text without a digit adds a 0 and ends here, since at would never advance.
        if (end == at)
            break;

        at = (*end == '.') ? end + 1 : end;
    }

    key.push_back(parseHex(interfaceNumber));
    return key;
}
}
