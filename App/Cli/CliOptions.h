#pragma once

#include <juce_core/juce_core.h>

#include <string>

// What qmx-update was asked to do, read from its command line.
struct CliOptions
{
    enum class Action { update, list, help, version, usageError };

    Action action = Action::update;
    juce::File updateFile;
    // How long to wait for a controller in update mode; 0 fails at once.
    int waitSeconds = 0;
    bool yes = false;
    bool json = false;
    std::string problem; // for a usage error
};

// qmx-update [--wait SECONDS] [--yes] [--json] [--] FILE
// qmx-update --list [--json] | --help | --version
// A relative FILE is taken from startFolder.
CliOptions parseCliOptions(int argc, const char* const* argv, const juce::File& startFolder);
