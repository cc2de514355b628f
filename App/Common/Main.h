#pragma once

#include "includes.h"

#include <string>

class MainComponent;
class QuitSignals;

class MainWindow : public juce::ResizableWindow
{
public:
    // updateFile: the update file named on the command line, or none.
    explicit MainWindow(const juce::File& updateFile);
    ~MainWindow() override;

    // A file handed over by a later start becomes the update file, as a
    // dropped one does; false, changing nothing, once a transfer has started.
    bool takeUpdateFile(const juce::File& file);

    // The window manager's close request (Alt+F4, a dock's "Quit") quits
    // like the system's quit command, except while the controller is being
    // written.
    void userTriedToCloseWindow() override;
    // Each new native window gets the program's icon.
    void parentHierarchyChanged() override;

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
    // A later start, handed over with its update file (or none): brings the
    // window to the front; false when the running updater keeps its file.
    bool takeHandedOverStart(const std::string& updateFile);

    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<QuitSignals> m_quitSignals;
};
