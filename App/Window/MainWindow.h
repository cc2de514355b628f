#pragma once

#include "includes.h"

#include <memory>

class MainComponent;
class QueuedEventsWake;

// The updater's one window: not resizable, always on top, with the
// program's icon; its content is the MainComponent it makes.
class MainWindow : public juce::ResizableWindow
{
public:
    // updateFile: the update file named on the command line, or none.
    explicit MainWindow(const juce::File& updateFile);
    ~MainWindow() override;

    // A file handed over by a later start becomes the update file, as a
    // dropped one does; false, changing nothing, once a transfer has started.
    bool takeUpdateFile(const juce::File& file);
    // From Start until the outcome is shown: quitting would leave the
    // controller half-written.
    bool isWriting() const;

    // The window manager's close request (Alt+F4, a dock's "Quit") quits
    // like the system's quit command, except while the controller is being
    // written.
    void userTriedToCloseWindow() override;
    // Each new native window gets the program's icon.
    void parentHierarchyChanged() override;
    // The content learns when the window gains or loses the keyboard's focus.
    void activeWindowStatusChanged() override;
    // The launcher's startup sequence ends once the window is mapped.
    void broughtToFront() override;

private:
    MainComponent* m_mainComponent = nullptr; // owned as the window's content component
    // Clicks, keys and close requests are taken when they come, not when the
    // next event happens to arrive.
    std::unique_ptr<QueuedEventsWake> m_eventsWake;
    // Until the window has been mapped: it carries the launch's startup id,
    // and the launcher still shows the launch as busy.
    bool m_startupPending = false;
};
