#pragma once

#include "FakeHidPlatform.h"
#include "HidUtil.h"
#include "ScratchFolder.h"
#include "SimController.h"
#include "SimDevice.h"
#include "UpdBuilder.h"
#include "UpdateEngine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

// The update engine on a fake HID platform, with its update file in a folder
// of its own and time limits short enough for fault tests. WindowFixture puts
// the window in front of it.
class EngineFixture : public testing::Test
{
protected:
    // The reply and data limits differ, so a step that waits the wrong one
    // shows: an answer kLateMs late is too late for a reply and in time for
    // a data message.
    static constexpr UpdateEngine::TimeLimits kFastLimits { 300, 2500, 1 };
    static constexpr int kLateMs = 1000;

    void SetUp() override;
    void TearDown() override;

    void writeUpdateFile(const UpdBuilder& builder);
    void writeUpdateBytes(const std::vector<std::uint8_t>& bytes);
    // Adds the simulated controller, present from the start.
    void attachController(std::int32_t releaseNumber = 0x0101);
    // The engine alone, driven as a face would drive it.
    void createEngine(UpdateEngine::TimeLimits limits = kFastLimits);
    // The engine made last, alone or a face's.
    UpdateEngine& updater() { return engine != nullptr ? *engine : *m_faceEngine; }

    bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
    bool pumpUntilStatus(int status, int timeoutMs = 10000);
    // Language confirmed (OK in the window): the controller is found and
    // Start is offered.
    void goToReady();
    // Start, then wait for the final status.
    int runTransfer();
    // Start, as the face starts it (in the window, its button).
    virtual void start();
    // Every progress value the update thread has written so far.
    std::vector<double> progressWritten() const;

    ScratchFolder scratch { "qmx-engine" };
    juce::File folder;
    FakeHidPlatform hid;
    SimController sim;
    std::unique_ptr<SimDevice> device;
    std::unique_ptr<UpdateEngine> engine;
    int quitRequests = 0;
    // Replaces the update thread's start when set.
    std::function<bool(juce::Thread&)> startUpdateThread;
    // Run on the update thread: before it reads a block (1 to 8) to check
    // it, and after it has written a progress value.
    std::function<void(int)> readingBlock;
    std::function<void(double)> progressWrittenHook;
    // Holds the computer awake during a transfer; unset, nothing is held
    // (tests never reach the system's bus).
    std::function<std::shared_ptr<void>()> keepAwake;
    // The update file named on the command line; none by default.
    juce::File updateFile;

    // For a face: what its engine is given, and the engine it made.
    UpdateEngine::Environment engineEnvironment(UpdateEngine::TimeLimits limits);
    void faceCreated(UpdateEngine& faceEngine);
    // Confirms the language as the face does.
    virtual void confirmLanguage();

private:
    void connectZeroedWake();
    UpdateEngine* m_faceEngine = nullptr;

    // Lives as long as the fixture: a wake queued on the message loop must
    // not reach a fixture that has gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    mutable std::mutex m_progressMutex;
    std::vector<double> m_progressWritten;
};
