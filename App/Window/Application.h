#pragma once

#include "includes.h"
#include "MainWindow.h"
#include "QuitSignals.h"

#include <memory>
#include <string>

class SingleInstance;

// The program as the toolkit runs it: makes the window at start and ends it
// at the end, quits on SIGTERM and SIGINT (and on SIGHUP unless the
// controller is being written), and takes the starts that later
// instances hand over.
class Application : public juce::JUCEApplication
{
public:
    static constexpr char kName[] = JUCE_APPLICATION_NAME_STRING;
    static constexpr char kVersion[] = JUCE_APPLICATION_VERSION_STRING;

    // singleInstance: this user's lock, already held, whose later starts
    // this instance serves (none: no hand-over). updateFile: the update file
    // named on the command line, or none.
    Application(std::unique_ptr<SingleInstance> singleInstance, juce::File updateFile);
    ~Application() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

private:
    // A later start, handed over with its update file (or none): brings the
    // window to the front; false when the running updater keeps its file.
    bool takeHandedOverStart(const std::string& updateFile);
    void signalReceived(QuitSignals::Signal signal);

    std::unique_ptr<SingleInstance> m_singleInstance;
    juce::File m_updateFile;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<QuitSignals> m_quitSignals;
};
