#pragma once

#include "includes.h"

#include <functional>

// Keeps the program to one running window per user: the running instance
// listens on a Unix socket that only its own user can reach, and a second
// start asks it through that socket to come to the front.
class SingleInstance
{
public:
    explicit SingleInstance(const juce::String& applicationName);
    ~SingleInstance();

    // Takes this user's instance lock; false when another instance holds it.
    // Held until destruction.
    bool acquire();

    // Starts answering later starts; the callback runs on the message thread.
    bool serve(std::function<void()> onAnotherStart);

    // Asks a running instance to come to the front. Waits a short while for
    // one that is still starting. Returns true when it was reached.
    static bool notifyRunningInstance(const juce::String& applicationName, int waitMs = 3000);

    // Where the socket lives: $XDG_RUNTIME_DIR, or a private folder in /tmp.
    static juce::String socketPath(const juce::String& applicationName);

private:
    void acceptConnection();

    juce::String m_path;
    int m_lockFd = -1;
    int m_fd = -1;
    std::function<void()> m_onAnotherStart;
};
