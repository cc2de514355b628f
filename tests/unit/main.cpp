// Headless test main: JUCE's message manager exists for the whole run, so
// components, async updates and message-loop callbacks work without a window.
#include <gtest/gtest.h>
#include "includes.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
