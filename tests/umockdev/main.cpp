// Test main for the HID link against mocked devices: the program's real udev
// and hidraw code runs, while umockdev (through umockdev-wrapper) supplies
// sysfs, the udev events and the /dev nodes.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

// umockdev serves the mocked devices from GLib threads of its own. These
// libraries are not built for ThreadSanitizer, which reads their reuse of
// memory and file descriptors as races; nothing of the program is listed.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libumockdev.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n";
}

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
