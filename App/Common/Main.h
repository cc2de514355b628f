#pragma once

#include "includes.h"

class MainComponent;
class QuitSignals;

class MainWindow : public juce::ResizableWindow
{
public:
    // updateFile: the update file named on the command line, or none.
    explicit MainWindow(const juce::File& updateFile);
    ~MainWindow() override;

private:
    MainComponent* m_mainComponent = nullptr; // owned as the window's content component
};

class Application : public juce::JUCEApplication
{
public:
    Application();
    ~Application() override;

    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;

private:
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<QuitSignals> m_quitSignals;
};
