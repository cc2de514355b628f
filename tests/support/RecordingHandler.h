/*
 * Turns each callback from the device facade into an Event, copying the facade's state inside the
 * callback, so a test can later check the order of calls and what a handler would have read at
 * each one. The list has no lock, so reading it while another thread delivers callbacks would be a
 * race.
 */
#pragma once

#include "HidCtrl.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <algorithm>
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

    std::vector<Event> events;

private:
    void record(const char* kind)
    {
        const auto* data = m_ctrl.getData();
        Event event;
        event.kind = kind;
        event.state = m_ctrl.getState();
        event.version = m_ctrl.getVersion();
        event.length = m_ctrl.getLength();
        // Checks all kDataSize bytes, not just the reported length, so one stale byte past
        // getLength() makes this false.
        event.dataAllZero = std::all_of(data, data + HidCtrl::kDataSize, [](unsigned char b) { return b == 0; });
        event.onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        events.push_back(event);
    }

    const HidCtrl& m_ctrl;
};

inline std::vector<std::string> kinds(const std::vector<Event>& events)
{
    std::vector<std::string> result;
    for (const auto& event : events)
        result.push_back(event.kind);
    return result;
}
