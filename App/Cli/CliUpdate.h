#pragma once

#include "CliOptions.h"
#include "CliReport.h"
#include "UpdateEngine.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// qmx-update's run, on the message thread: checks the update file, finds the
// controller in update mode (waiting for it when asked), shows both versions,
// asks for confirmation on a terminal, runs the transfer through the engine
// and reports its outcome. finished is called once with the exit status:
// 0 complete; 1 failed or not confirmed; 2 usage or file error; 3 no
// controller; 4 a controller that cannot be used; 130 interrupted.
class CliUpdate : public UpdateEngine::Listener,
                  private juce::Timer
{
public:
    enum ExitStatus
    {
        kComplete = 0,
        kFailed = 1,
        kUsageOrFile = 2,
        kNoController = 3,
        kControllerUnusable = 4,
        kInterrupted = 130
    };

    struct Terminal
    {
        // The descriptor that a confirmation is read from, and whether a
        // person sits at it.
        int inputFd = 0;
        bool interactive = false;
        // Sets what the terminal is told at once on each Ctrl-C (empty:
        // nothing), while the message thread may be waiting for the
        // transfer to end.
        std::function<void(const std::string&)> setInterruptNotice;
    };

    CliUpdate(const CliOptions& options, CliReport& report, UpdateEngine::Environment environment,
              Terminal terminal, std::function<void(int)> finished);
    ~CliUpdate() override;

    // Checks the file and looks for the controller.
    void begin();
    // Ctrl-C or SIGTERM: ends the transfer as quitting the window does,
    // then finishes with kInterrupted. Once is enough: later ones change
    // nothing.
    void interrupt();
    // The terminal went away (SIGHUP): before the transfer it quits as
    // Ctrl-C does; from Start on the transfer runs to its end and the exit
    // status is its outcome's.
    void hangUp();

    // The engine's news.
    void engineChanged() override;
    void progressChanged(double progress) override;

private:
    void timerCallback() override;

    void controllerFound();
    void noController();
    void ask();
    void answered(const juce::String& answer);
    void startTransfer();
    void outcome();
    // The engine asks to quit once its update thread has ended.
    void quitRequested();
    void finish(int status);
    void stopReading();
    // What Ctrl-C will do now, in words: the finish message and how long
    // its wait may take.
    std::string interruptNotice() const;

    CliOptions m_options;
    CliReport& m_report;
    UpdateEngine::Environment m_environment;
    Terminal m_terminal;
    std::function<void(int)> m_finished;
    std::unique_ptr<UpdateEngine> m_engine;

    enum class Stage { idle, waiting, asking, transferring, done };
    Stage m_stage = Stage::idle;
    bool m_interrupted = false;
    bool m_reading = false;
    std::string m_answer;
};
