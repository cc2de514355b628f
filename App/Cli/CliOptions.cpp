/*
 * Reads the arguments once from left to right into a CliOptions and prints nothing itself: a
 * mistake comes back as the usageError action with its text in problem. Help, version and the
 * first mistake end the reading at once, so later arguments are not looked at. The list option and
 * the file name are only noted in the loop and checked against each other after it, which makes
 * their order irrelevant.
 */
#include "CliOptions.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
// Begins with fresh options, so flags read earlier on the line are dropped.
CliOptions only(CliOptions::Action action)
{
    CliOptions options;
    options.action = action;
    return options;
}

CliOptions usageError(std::string problem)
{
    CliOptions options;
    options.action = CliOptions::Action::usageError;
    options.problem = std::move(problem);
    return options;
}

// A whole number of seconds from 0 to a day; -1 otherwise.
int parseSeconds(const char* text)
{
    // strtol would skip leading spaces and take a sign, so the first character must be a digit; "
    // 5", "+5" and an empty text are refused.
    if (text == nullptr || *text < '0' || *text > '9')
        return -1;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "5s" fails because reading stops at the s, and a number too large for long sets errno. The
    // upper limit also makes the cast to int lossless.
    if (errno != 0 || *end != '\0' || value > 86400)
        return -1;
    return static_cast<int>(value);
}
}

CliOptions parseCliOptions(int argc, const char* const* argv, const juce::File& startFolder)
{
    CliOptions options;
    bool list = false;
    bool optionsEnded = false;
    bool haveFile = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        // A lone "-" counts as a file name, and so does anything after "--", even "-x".
        if (! optionsEnded && argument[0] == '-' && argument[1] != '\0')
        {
            const char* value = nullptr;
            if (std::strncmp(argument, "--wait=", 7) == 0)
                value = argument + 7;

            if (std::strcmp(argument, "--") == 0)
                optionsEnded = true;
            else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
                return only(CliOptions::Action::help);
            else if (std::strcmp(argument, "--version") == 0)
                return only(CliOptions::Action::version);
            else if (std::strcmp(argument, "--list") == 0)
                list = true;
            else if (std::strcmp(argument, "--yes") == 0 || std::strcmp(argument, "-y") == 0)
                options.yes = true;
            else if (std::strcmp(argument, "--json") == 0)
                options.json = true;
            else if (std::strcmp(argument, "--wait") == 0 || value != nullptr)
            {
                if (value == nullptr)
                {
                    if (i + 1 >= argc)
                        return usageError("--wait needs a number of seconds");
                    // Takes the next argument whatever it looks like, so "--wait --yes" is refused
                    // as a bad number.
                    value = argv[++i];
                }
                options.waitSeconds = parseSeconds(value);
                if (options.waitSeconds < 0)
                    return usageError(std::string("--wait takes whole seconds from 0 to 86400, not '") + value
                                      + "'");
            }
            else
                return usageError(std::string("unknown option ") + argument);
            continue;
        }
        if (haveFile)
            return usageError("only one update file can be given");
        haveFile = true;
        // Relative names are meant from where the program was started.
        options.updateFile = startFolder.getChildFile(juce::String::fromUTF8(argument));
    }

    if (list)
    {
        if (haveFile)
            return usageError("--list takes no update file");
        options.action = CliOptions::Action::list;
        return options;
    }
    if (! haveFile)
        return usageError("no update file given");
    // The action is still update, its default.
    return options;
}
