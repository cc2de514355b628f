#pragma once

// What the test programs that drive the toolkit on a real X server share.
#include <juce_events/juce_events.h>

#include <functional>

namespace onDisplay
{
// Only the time after which what never comes counts as lost.
constexpr int kLostAfterMs = 20000;

// Runs the message loop until done says so: false when it never does.
inline bool runUntil(const std::function<bool()>& done)
{
    const auto deadline = juce::Time::getMillisecondCounter() + kLostAfterMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}
}
