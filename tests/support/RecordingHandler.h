#pragma once

#include "HidCtrl.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// What the facade's handler saw, with the facade's state at that moment.
struct Event
{
    std::string kind;
    int state = -1;
    int version = -1;
    int length = -1;
    bool dataAllZero = false;
    bool onMessageThread = false;
};

// A handler for the device facade that records every call.
class RecordingHandler : public HidHandler
{
public:
    explicit RecordingHandler(const HidCtrl& ctrl)
        : m_ctrl(ctrl)
    {
    }

    void removalCallBack() override { record("removal"); }
    void matchingCallBack() override { record("matching"); }
    void inputCallBack() override { record("input"); }
    // Told on the link's reader ahead of the removal: counted apart, so
    // that the events read as the message thread sees them.
    void linkLostCallBack() override
    {
        ++linksLost;
        const std::lock_guard<std::mutex> lock(m_lock);
        m_recorded.notify_all();
    }

    // Waits, without running the message loop, until count events have
    // come; false when they have not come within a minute (a lost event).
    bool waitWithoutMessageLoop(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_recorded.wait_for(lock, std::chrono::minutes(1), [&] { return events.size() >= count; });
    }
    // The same for the word that the link was lost.
    bool waitForLinkLostWithoutMessageLoop()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_recorded.wait_for(lock, std::chrono::minutes(1), [&] { return linksLost.load() > 0; });
    }

    // Written under the lock by whichever thread an event comes on.
    std::vector<Event> events;
    std::atomic<int> linksLost { 0 };

private:
    void record(const char* kind)
    {
        const auto* data = m_ctrl.getData();
        Event event;
        event.kind = kind;
        event.state = m_ctrl.getState();
        event.version = m_ctrl.getVersion();
        event.length = m_ctrl.getLength();
        event.dataAllZero = std::all_of(data, data + HidCtrl::kDataSize, [](unsigned char b) { return b == 0; });
        event.onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            events.push_back(event);
        }
        m_recorded.notify_all();
    }

    const HidCtrl& m_ctrl;
    std::mutex m_lock;
    std::condition_variable m_recorded;
};

inline std::vector<std::string> kinds(const std::vector<Event>& events)
{
    std::vector<std::string> result;
    for (const auto& event : events)
        result.push_back(event.kind);
    return result;
}
