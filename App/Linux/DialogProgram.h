#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

// A file dialog that is a program of its own (kdialog, zenity): started with
// its arguments, it prints the chosen file's path on stdout and ends with
// status 0, or with status 1 when cancelled; any other end is its failure.
// Its output is read on the message loop as it comes; nothing waits for it.
// It runs in a process group of its own, out of the terminal's reach, with
// every signal at its default and none blocked.
class DialogProgram
{
public:
    enum class Outcome
    {
        chosen,
        cancelled,
        // Ended by a signal or with a status of its own errors: no answer.
        failed
    };

    // Called once, from the message loop, with the file chosen or none.
    using Done = std::function<void(Outcome outcome, const juce::File& file)>;

    // Starts argv[0] from the search path, its environment this process's
    // with the NAME=value entries given; none when it cannot be started.
    static std::unique_ptr<DialogProgram> start(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& environment, Done done);

    // Ends a program still running (no answer follows), with what it started
    // in its process group, and reaps it: asked to end, then killed if it
    // has not after a grace of seconds.
    virtual ~DialogProgram() = default;

    virtual pid_t pid() const = 0;

protected:
    DialogProgram() = default;
};

// kdialog on X11 (also on Wayland, where the updater's window is an X11 one
// too), attached to the X window parentXid, opened in the folder and
// showing files that match one of the patterns; its dialog ignores their
// letter case, so each is written once, in lower case.
struct DialogCommand
{
    std::vector<std::string> argv;
    std::vector<std::string> environment;
};
DialogCommand kdialogCommand(const juce::String& title, const juce::File& folder, const juce::String& filterName,
                             const juce::StringArray& patterns, unsigned long parentXid);
// zenity, which takes no parent; its dialog matches the patterns as written.
DialogCommand zenityCommand(const juce::String& title, const juce::File& folder, const juce::String& filterName,
                            const juce::StringArray& patterns);

// Whether a program of that name is on the search path.
bool isOnSearchPath(const char* program);
