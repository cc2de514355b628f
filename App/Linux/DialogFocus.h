#pragma once

#include <juce_events/juce_events.h>

// Gives the keyboard to a chooser of another program once its window shows.
// A dialog put up by a service that keeps running (the desktop portal's)
// carries the time of that service's last input, older than the click on
// the updater's window that asked for it, and the window manager's
// focus-stealing prevention then leaves the keyboard with the updater's
// window. Gives up after a few seconds; ends with the object.
class DialogFocus : private juce::Timer
{
public:
    // parentWindow: the updater's X window, which the dialog is transient
    // for; dialogPid: the dialog program's process, or -1.
    DialogFocus(void* parentWindow, long dialogPid);
    ~DialogFocus() override;

private:
    void timerCallback() override;

    void* m_parentWindow;
    long m_dialogPid;
    int m_triesLeft;
};
