/*
 * Turns the command line into one CliOptions in two passes. The first picks out --json and
 * --language alone, up to a "--"; the second walks the items that CommandLine yields and returns
 * at the first problem, or at --help or --version. What can only be judged once the whole line is
 * read, such as --list beside a file or no file at all, is checked last. A problem comes back as
 * the usageError action with its Problem and argument, for the caller to report.
 */
#include "CliOptions.h"

#include "CliText.h"
#include "CommandLine.h"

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
    // strtol would accept leading spaces and a sign, so " 5", "+5" and "-1" are turned away here,
    // as is empty text.
    if (text == nullptr || *text < '0' || *text > '9')
        return -1;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "86400" passes; "86401" is over the limit, and "10s" stops at the "s". The limit also makes
    // the cast to int lossless.
    if (errno != 0 || *end != '\0' || value > 86400)
        return -1;
    return static_cast<int>(value);
}

// The options, as the reader names them.
enum Option { kHelp, kVersion, kList, kYes, kJson, kWait, kLanguage };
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

    // --json and --language count wherever they stand, also after a problem
    // found earlier on the line, so that the problem is told as asked.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    {
        std::string code;
        bool missing = false;
        // A copy, so that reading a value cannot move the loop's own position. The last --language
        // wins; an unknown code gives -1, and its error is then told in the preferred language.
        int at = i;
        if (std::strcmp(argv[i], "--json") == 0)
            options.json = true;
        else if (CommandLine::valueOf("--language", argc, argv, at, code, missing) && ! missing)
            options.language = cli::languageOfCode(code.c_str());
    }

    bool list = false;
    bool haveFile = false;
    CommandLine line(argc, argv,
                     { { kHelp, "--help", "-h" }, { kVersion, "--version", nullptr }, { kList, "--list", nullptr },
                       { kYes, "--yes", "-y" }, { kJson, "--json", nullptr }, { kWait, "--wait", nullptr, true },
                       { kLanguage, "--language", nullptr, true } });
    for (CommandLine::Item item; line.next(item);)
    {
        using Kind = CommandLine::Item::Kind;
        if (item.kind == Kind::unknownOption)
            return failWith(Problem::unknownOption, item.text);
        if (item.kind == Kind::missingValue)
            return failWith(item.id == kWait ? Problem::waitNeedsSeconds : Problem::unknownLanguage);
        if (item.kind == Kind::operand)
        {
            if (haveFile)
                return failWith(Problem::oneFileOnly);
            haveFile = true;
            // Relative names are meant from where the program was started.
            options.updateFile = startFolder.getChildFile(juce::String::fromUTF8(item.text.c_str()));
            continue;
        }
        switch (item.id)
        {
            // Returns at once, so order decides: "--help --bogus" shows the help, "--bogus --help"
            // is a usage error.
            case kHelp: options.action = CliOptions::Action::help; return options;
            case kVersion: options.action = CliOptions::Action::version; return options;
            case kList: list = true; break;
            case kYes: options.yes = true; break;
            case kWait:
                options.waitSeconds = parseSeconds(item.value.c_str());
                if (options.waitSeconds < 0)
                    return failWith(Problem::waitRange, item.value);
                break;
            case kLanguage:
                // Only checks the code; the index itself was stored by the first pass.
                if (cli::languageOfCode(item.value.c_str()) < 0)
                    return failWith(Problem::unknownLanguage, item.value);
                break;
            default: break; // --json, read above
        }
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
