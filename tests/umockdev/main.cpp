// Test main for the HID link against mocked devices: the program's real udev
// and hidraw code runs, while umockdev (through umockdev-wrapper) supplies
// sysfs, the udev events and the /dev nodes.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "includes.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    const char* preload = std::getenv("LD_PRELOAD");

    if (preload == nullptr || std::strstr(preload, "umockdev") == nullptr)
    {
        std::fprintf(stderr, "These tests need the mocked device environment: run them under umockdev-wrapper.\n");
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
