#pragma once

#include <chrono>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// The desktop portal's file chooser (org.freedesktop.portal.FileChooser on
// the session bus), opened for one file, modal and tied to the updater's
// window as its parent. It runs on the message loop: the bus is read when it
// has something to say, and nothing waits for the dialog.
class PortalFileChooser
{
public:
    struct Request
    {
        // The window the dialog belongs to, as the portal names windows
        // ("x11:" and the X window's id in hex).
        juce::String parentWindow;
        juce::String title;
        // One filter: its name and its patterns (the portal matches them
        // case-sensitively).
        juce::String filterName;
        juce::StringArray patterns;
        juce::File folder;
        // The portal's "other" answer (2) is the backend's failure, after
        // which the next chooser opens, only this soon after the request:
        // later it is the user closing the dialog (GTK's backend answers
        // Escape so), as cancelled. A dialog cannot be drawn, seen and
        // dismissed sooner; a backend that cannot reach the display fails
        // within milliseconds.
        std::chrono::milliseconds failureWindow { 400 };
    };

    enum class Outcome
    {
        chosen,
        cancelled,
        // The dialog went without an answer, or the bus did after it opened.
        failed,
        // No dialog: no portal, or one that refused the call at once.
        unavailable
    };

    // Called once, from the message loop, never from within open(); file is
    // none unless chosen.
    using Done = std::function<void(Outcome outcome, const juce::File& file)>;

    // Asks the portal; none when the session bus cannot be reached. Closing
    // the chooser object before the answer gives up on it without an answer.
    static std::unique_ptr<PortalFileChooser> open(const Request& request, Done done);

    virtual ~PortalFileChooser() = default;

protected:
    PortalFileChooser() = default;
};

// The local path of a file:// URI, escapes decoded; none for any other URI.
juce::File fileOfUri(const juce::String& uri);
