#pragma once

#include "CliOptions.h"
#include "CliReport.h"
#include "UpdateEngine.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>

// qmx-update's run, on the message thread: checks the update file, finds the
// controller in update mode (waiting for it when asked), shows both versions,
// asks for confirmation on the terminal, runs the transfer through the engine
// and reports its outcome. finished is called once with the exit status.
class CliUpdate : public UpdateEngine::Listener,
                  private juce::Timer
{
public:
    // The one table of exit statuses, as --help, the manual page and the
    // README give it.
    enum ExitStatus
    {
        kComplete = 0,           // updated, or the list printed
        kFailed = 1,             // the update failed, or the question was answered no
        kUsageOrFile = 2,        // the command line, the update file, or no terminal to ask on
        kNoController = 3,       // no controller in update mode, or no list of devices
        kControllerUnusable = 4, // a controller that this user may not open, or that another updater has
        kInterrupted = 130       // Ctrl-C or SIGTERM
    };

    struct Terminal
    {
        // The controlling terminal, where the question is asked and answered
        // whatever stdout and stdin are; -1 when there is none.
        int fd = -1;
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
    void answered(const std::string& answer);
    void startTransfer();
    void outcome();
    // The engine asks to quit once its update thread has ended.
    void quitRequested();
    // Reports the result and finishes with its exit status.
    void end(int status, const std::string& outcome, const std::vector<CliReport::Field>& fields,
             const std::string& text, CliReport::Said said = CliReport::Said::asError);
    void stopReading();
    // What Ctrl-C will do now, in words: the finish message and how long
    // its wait may take.
    std::string interruptNotice() const;
    // The locks' notices, told on the update thread, said here.
    void lockNotice(int notice, const std::string& reason);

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
    // Lets the locks' notices that arrive from the update thread know
    // whether this run still listens.
    std::shared_ptr<CliUpdate*> m_alive;
};
