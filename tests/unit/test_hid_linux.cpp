// How the Linux HID platform reads udev's text properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CaseName.h"
#include "HidLinuxPlatform.h"

namespace
{
// Feeds fixed property texts to three HidLinux functions and compares what they return. The two
// parsers are driven by tables, each row becoming its own test: parseHidId reports bad text
// through an empty optional, while parseHex reports it as 0. The location tests instead compare
// whole keys with each other, so they fix the order of devices and not the numbers inside a key.
struct HidIdCase
{
    const char* text;
    // When false, vendor and product are not compared, so their zeros in the table are only
    // fillers.
    bool valid;
    int32_t vendor;
    int32_t product;
};

class HidIdTest : public ::testing::TestWithParam<HidIdCase>
{
};

TEST_P(HidIdTest, VendorAndProductComeFromTheHidId)
{
    const auto& c = GetParam();
    const auto ids = HidLinux::parseHidId(c.text);

    // Must be an ASSERT: a valid row that failed to parse would otherwise go on to dereference an
    // empty optional below.
    ASSERT_EQ(ids.has_value(), c.valid) << (c.text != nullptr ? c.text : "(null)");

    if (c.valid)
    {
        EXPECT_EQ(ids->vendor, c.vendor);
        EXPECT_EQ(ids->product, c.product);
    }
}

// Each ID has to fit 16 bits: 00011209 is 0x11209, above 0xFFFF, so the whole text is refused and
// not cut down to 0x1209.
INSTANTIATE_TEST_SUITE_P(HidLinux, HidIdTest,
                         ::testing::Values(HidIdCase { "0003:00001209:00000001", true, 0x1209, 0x0001 },
                                           HidIdCase { "0003:0000ABCD:0000ef01", true, 0xABCD, 0xEF01 },
                                           HidIdCase { "0005:0000046D:0000B33D", true, 0x046D, 0xB33D },
                                           HidIdCase { nullptr, false, 0, 0 },
                                           HidIdCase { "", false, 0, 0 },
                                           HidIdCase { "0003:00001209", false, 0, 0 },
                                           HidIdCase { "0003:00001209:0001x", false, 0, 0 },
                                           HidIdCase { "0003:00011209:00000001", false, 0, 0 }),
                         [](const ::testing::TestParamInfo<HidIdCase>& param) { return caseNameOf(param.param.text); });

struct HexCase
{
    const char* text;
    // 0 is also the result expected for null, empty or malformed text.
    int32_t value;
};

class HexTest : public ::testing::TestWithParam<HexCase>
{
};

TEST_P(HexTest, ReleaseNumberIsReadAsHexadecimal)
{
    EXPECT_EQ(HidLinux::parseHex(GetParam().text), GetParam().value)
        << (GetParam().text != nullptr ? GetParam().text : "(null)");
}

// A trailing newline is tolerated, but 12g4 gives 0, not the 0x12 read before the bad digit. 10000
// is one past the largest accepted value, 0xFFFF.
INSTANTIATE_TEST_SUITE_P(HidLinux, HexTest,
                         ::testing::Values(HexCase { "0123", 0x0123 }, HexCase { "00ab", 0x00AB },
                                           HexCase { "1234\n", 0x1234 }, HexCase { "ffff", 0xFFFF },
                                           HexCase { nullptr, 0 }, HexCase { "", 0 }, HexCase { "12g4", 0 },
                                           HexCase { "10000", 0 }, HexCase { "-1", 0 }),
                         [](const ::testing::TestParamInfo<HexCase>& param) { return "text_" + caseNameOf(param.param.text); });

struct Place
{
    const char* bus;
    const char* ports;
    const char* interface;
};

// Vectors compare element by element, and a key that is a prefix of another sorts first.
std::vector<int> keyOf(const Place& p)
{
    return HidLinux::locationKey(p.bus, p.ports, p.interface);
}

TEST(HidLinuxLocation, DevicesSortByBusThenPortPathByNumberThenInterface)
{
    // Ports 9 and 10 would swap if compared as text. The place with no properties comes last, even
    // after bus 10.
    const std::vector<Place> ascending {
        { "1", "2", "00" },   { "1", "2", "01" }, { "1", "2.1", "00" }, { "1", "2.10", "00" },
        { "1", "9", "00" },   { "1", "10", "00" }, { "2", "1", "00" },   { "10", "1", "00" },
        { nullptr, nullptr, nullptr },
    };

    // Checking neighbours is enough, since the order is transitive.
    for (size_t i = 0; i + 1 < ascending.size(); ++i)
        EXPECT_LT(keyOf(ascending[i]), keyOf(ascending[i + 1]))
            << "place " << i << " should come before place " << i + 1;
}

TEST(HidLinuxLocation, APortPathWithNonDigitsStillGivesAKey)
{
    // An empty key would sort ahead of every other place.
    EXPECT_FALSE(HidLinux::locationKey("1", "x", "00").empty());
    EXPECT_FALSE(HidLinux::locationKey("1", "", nullptr).empty());
}
}
