// Headless test main: JUCE's message manager exists for the whole run, so
// components, async updates and message-loop callbacks work without a window.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // No test needs a display. Without DISPLAY the toolkit would try ":0",
    // which may be another test's Xvfb that goes away in the middle of a run,
    // taking this process with it; name one that does not exist instead.
    ::setenv("DISPLAY", ":65000", 1);
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
