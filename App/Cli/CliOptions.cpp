#include "CliOptions.h"

#include "CliText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
using Problem = CliOptions::Problem;

// A whole number of seconds from 0 to a day; -1 otherwise.
int parseSeconds(const char* text)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return -1;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 86400)
        return -1;
    return static_cast<int>(value);
}

// "--name VALUE" or "--name=VALUE": the value, or null when argument is
// not this option. At the end of the line the value is null as well, and
// missing is set.
const char* optionValue(const char* name, int argc, const char* const* argv, int& i, bool& matched, bool& missing)
{
    const std::size_t length = std::strlen(name);
    const char* argument = argv[i];
    matched = false;
    missing = false;
    if (std::strncmp(argument, name, length) != 0)
        return nullptr;
    if (argument[length] == '=')
    {
        matched = true;
        return argument + length + 1;
    }
    if (argument[length] != '\0')
        return nullptr;
    matched = true;
    if (i + 1 >= argc)
    {
        missing = true;
        return nullptr;
    }
    return argv[++i];
}
}

CliOptions parseCliOptions(int argc, const char* const* argv, const juce::File& startFolder)
{
    CliOptions options;
    const auto failWith = [&options](Problem problem, std::string argument = {}) {
        options.action = CliOptions::Action::usageError;
        options.problem = problem;
        options.problemArgument = std::move(argument);
        return options;
    };

    bool list = false;
    bool optionsEnded = false;
    bool haveFile = false;
    // --json and --language count wherever they stand, also after a problem
    // found earlier on the line, so that the problem is told as asked.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--json") == 0)
            options.json = true;
        bool matched = false, missing = false;
        int at = i;
        if (const char* code = optionValue("--language", argc, argv, at, matched, missing))
            options.language = cli::languageOfCode(code);
    }

    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (! optionsEnded && argument[0] == '-' && argument[1] != '\0')
        {
            bool matched = false, missing = false;
            if (std::strcmp(argument, "--") == 0)
                optionsEnded = true;
            else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
            {
                options.action = CliOptions::Action::help;
                return options;
            }
            else if (std::strcmp(argument, "--version") == 0)
            {
                options.action = CliOptions::Action::version;
                return options;
            }
            else if (std::strcmp(argument, "--list") == 0)
                list = true;
            else if (std::strcmp(argument, "--yes") == 0 || std::strcmp(argument, "-y") == 0)
                options.yes = true;
            else if (std::strcmp(argument, "--json") == 0)
                continue;
            else if (const char* seconds = optionValue("--wait", argc, argv, i, matched, missing); matched)
            {
                if (missing)
                    return failWith(Problem::waitNeedsSeconds);
                options.waitSeconds = parseSeconds(seconds);
                if (options.waitSeconds < 0)
                    return failWith(Problem::waitRange, seconds);
            }
            else if (const char* code = optionValue("--language", argc, argv, i, matched, missing); matched)
            {
                if (missing || cli::languageOfCode(code) < 0)
                    return failWith(Problem::unknownLanguage, missing ? "" : code);
            }
            else
                return failWith(Problem::unknownOption, argument);
            continue;
        }
        if (haveFile)
            return failWith(Problem::oneFileOnly);
        haveFile = true;
        // Relative names are meant from where the program was started.
        options.updateFile = startFolder.getChildFile(juce::String::fromUTF8(argument));
    }

    if (list)
    {
        if (haveFile)
            return failWith(Problem::listTakesNoFile);
        options.action = CliOptions::Action::list;
        return options;
    }
    if (! haveFile)
        return failWith(Problem::noFileGiven);
    return options;
}
