#pragma once

#include <juce_core/juce_core.h>

#include <string>

// What qmx-update was asked to do, read from its command line.
struct CliOptions
{
    enum class Action { update, list, help, version, usageError };
    // What is wrong with a command line; the argument it concerns, if any,
    // is in problemArgument.
    enum class Problem
    {
        none,
        waitNeedsSeconds,
        waitRange,
        unknownOption,
        oneFileOnly,
        listTakesNoFile,
        noFileGiven,
        unknownLanguage
    };

    Action action = Action::update;
    juce::File updateFile;
    // How long to wait for a controller in update mode; 0 fails at once.
    int waitSeconds = 0;
    bool yes = false;
    bool json = false;
    // The language index that --language named; -1: the user's preferred.
    int language = -1;
    Problem problem = Problem::none;
    std::string problemArgument;
};

// qmx-update [--wait SECONDS] [--yes] [--json] [--language CODE] [--] FILE
// qmx-update --list [--json] [--language CODE] | --help | --version
// A relative FILE is taken from startFolder. Options read before a usage
// error stay set (--json, --language), so that the error is told as asked.
CliOptions parseCliOptions(int argc, const char* const* argv, const juce::File& startFolder);
