#pragma once

#include "includes.h"

#include <functional>

// Keeps the program to one running window per user: the running instance
// listens on a Unix socket that only its own user can reach, and a second
// start asks it through that socket to come to the front. The running
// instance answers once it has done so; a start whose request goes
// unanswered has not been handed over.
class SingleInstance
{
public:
    // How long a start tries before it gives up, and how long it waits for
    // the running instance to answer one request.
    struct Waits
    {
        int totalMs = 8000;
        int answerMs = 2000;
    };

    enum class Start
    {
        run,        // this start holds the instance lock: run the program
        handedOver, // a running instance came to the front: end this start
        unanswered  // an instance holds the lock but did not answer in time
    };

    explicit SingleInstance(const juce::String& applicationName);
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes this user's instance lock, or hands this start over to the
    // instance that holds it. An instance still starting (no socket yet) or
    // quitting (socket closed) is waited for: the first gets the hand-over,
    // the second leaves the lock to this start. Bounded by waits.totalMs.
    Start start(Waits waits);
    Start start();

    // Takes this user's instance lock; false when another instance holds it.
    // Held until destruction.
    bool acquire();

    // Starts answering later starts; the callback runs on the message thread.
    bool serve(std::function<void()> onAnotherStart);

    // Stops answering later starts; they then wait for the lock. Called as
    // soon as the program begins to quit.
    void stopServing();

    // Asks a running instance to come to the front and waits up to answerMs
    // for its answer. Returns true when it answered.
    static bool notifyRunningInstance(const juce::String& applicationName, int answerMs);

    // Where the socket lives: $XDG_RUNTIME_DIR, or a private folder in the
    // temporary folder ($TMPDIR, or /tmp); empty when neither is safe.
    static juce::String socketPath(const juce::String& applicationName);

private:
    void acceptConnection(int fd);

    juce::String m_applicationName;
    juce::String m_path;
    int m_lockFd = -1;
    int m_fd = -1;
    std::function<void()> m_onAnotherStart;
};
