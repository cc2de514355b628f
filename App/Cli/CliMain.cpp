// qmx-update: the updater's engine on the command line, for scripts, machines
// without a desktop and screen readers. Links no window code and needs no
// display.
#include "CliOptions.h"
#include "CliText.h"
#include "CliUpdate.h"
#include "ControllerList.h"
#include "ExecutableLocation.h"
#include "HidPlatform.h"
#include "ProgramName.h"
#include "QuitSignals.h"
#include "SystemTransferLocks.h"
#include "UpdateFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{
using cli::Text;
using cli::words;
constexpr const char* kVersion = JUCE_APPLICATION_VERSION_STRING;
constexpr const char* kController = "QMX-T4";

// How many columns a terminal gives text: two for each East Asian wide
// character, one for any other.
std::size_t columns(const std::string& text)
{
    // Counting characters and not bytes keeps a translated heading aligned: two Han characters and
    // a full-width colon are nine bytes in UTF-8 but 2 + 2 + 2 = 6 columns.
    std::size_t count = 0;
    const juce::String wide = juce::String::fromUTF8(text.c_str());
    for (const juce::juce_wchar c : wide)
        count += c >= 0x1100 && (c <= 0x115F || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
                                 || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60))
                   ? 2
                   : 1;
    return count;
}

// The second form is indented by the heading's width plus one space, so that both start in the
// same column: "Usage:" takes 6 columns, which gives 7 spaces. The heading is translated, so the
// indent has to be worked out at run time.
std::string usage()
{
    const std::string name = programName();
    const std::string indent(columns(words(Text::usage)) + 1, ' ');
    return words(Text::usage) + " " + name + " [--wait SECONDS] [--yes] [--json] [--language CODE] FILE\n" + indent
         + name + " --list [--json] [--language CODE]\n";
}

// Needs cli::speak to have run, since the words come from the tables in the language spoken at the
// time of the call. Option names and status numbers do not change with it.
std::string help()
{
    struct Option
    {
        // Padded by hand to 25 characters, because the text is simply appended; a new entry needs
        // the same width or its text starts out of line.
        const char* names;
        std::string text;
    };
    const Option options[] = {
        { "  -y, --yes              ", words(Text::helpYes) },
        { "      --wait SECONDS     ", words(Text::helpWait) },
        { "      --json             ", words(Text::helpJson) },
        { "      --list             ", words(Text::helpList) },
        { "      --language CODE    ", words(Text::helpLanguage, { cli::languageCodes() }) },
        { "  -h, --help             ", words(Text::helpHelp) },
        { "      --version          ", words(Text::helpVersion) },
        { "  --                     ", words(Text::helpEndOfOptions) },
    };
    std::string text = usage() + words(Text::helpSummary, { kController, UpdateFile::kFileName }) + "\n\n";
    for (const Option& option : options)
        text += option.names + option.text + "\n";
    text += "\n" + words(Text::exitHeading) + "\n";
    const std::pair<int, Text> statuses[] = {
        { CliUpdate::kComplete, Text::exitUpdated },       { CliUpdate::kFailed, Text::exitFailed },
        { CliUpdate::kUsageOrFile, Text::exitUsage },      { CliUpdate::kNoController, Text::exitNoController },
        { CliUpdate::kControllerUnusable, Text::exitUnusable }, { CliUpdate::kInterrupted, Text::exitInterrupted },
    };
    // The underscore in words_ matters: a binding called words would hide the function that the
    // loop calls.
    for (const auto& [status, words_] : statuses)
    {
        // Five digits, two spaces and the closing null fill the 8 bytes exactly; status 0 comes
        // out as four spaces, "0" and two spaces.
        char number[8];
        std::snprintf(number, sizeof number, "%5d  ", status);
        text += number + words(words_) + "\n";
    }
    return text;
}

// Empty for Problem::none, and CliReport::result writes no text when it gets an empty one.
std::string problemInWords(const CliOptions& options)
{
    using Problem = CliOptions::Problem;
    switch (options.problem)
    {
        case Problem::waitNeedsSeconds: return words(Text::waitNeedsSeconds);
        case Problem::waitRange: return words(Text::waitRange, { options.problemArgument });
        case Problem::unknownOption: return words(Text::unknownOption, { options.problemArgument });
        case Problem::oneFileOnly: return words(Text::oneFileOnly);
        case Problem::listTakesNoFile: return words(Text::listTakesNoFile);
        case Problem::noFileGiven: return words(Text::noFileGiven);
        case Problem::unknownLanguage: return words(Text::languageCodes, { cli::languageCodes() });
        case Problem::none: break;
    }
    return {};
}

// The value of "problem" in the JSON result. Unlike problemInWords it is the same in each
// language, so scripts can compare it; renaming one breaks those that do.
const char* problemName(CliOptions::Problem problem)
{
    using Problem = CliOptions::Problem;
    switch (problem)
    {
        case Problem::waitNeedsSeconds: return "wait-needs-seconds";
        case Problem::waitRange: return "wait-out-of-range";
        case Problem::unknownOption: return "unknown-option";
        case Problem::oneFileOnly: return "more-than-one-file";
        case Problem::listTakesNoFile: return "list-takes-no-file";
        case Problem::noFileGiven: return "no-file";
        case Problem::unknownLanguage: return "unknown-language";
        case Problem::none: break;
    }
    return "usage";
}

// The engine's surroundings; the reply limit can be shortened for tests.
UpdateEngine::Environment environment()
{
    UpdateEngine::Environment result;
    result.updateFolder = getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    result.transferLocks = std::make_shared<SystemTransferLocks>();
    // The message is put together when this is called, in the language then spoken. It begins with
    // a line end so that it does not run on from a progress bar standing on the terminal's current
    // line.
    result.holdWhileTransferring = [] {
        return refuseJobControl("\n" + std::string(programName()) + ": " + words(Text::cannotPause) + "\n");
    };
    if (const char* limit = std::getenv("QMX_UPDATE_REPLY_LIMIT_MS"))
    {
        // atoi gives 0 for text that does not start with a number, so "abc", "0" and "-5" leave
        // the engine's own limit in place, while "250" sets 250 ms.
        const int ms = std::atoi(limit);
        if (ms > 0)
            result.limits.replyMs = ms;
    }
    return result;
}

// Runs one update on the message loop and returns its exit status. The order of the locals
// matters: whatever a callback refers to has to outlive the object that may call it.
int runUpdate(const CliOptions& options, CliReport& report)
{
    juce::ScopedJuceInitialiser_GUI messageLoop;
    auto* messages = juce::MessageManager::getInstance();

    // Stands if the loop ends without the update having given an exit status.
    int status = CliUpdate::kFailed;
    // Declared ahead of the update because the notice callback refers to it. It is null until the
    // update exists and again after reset(), which is why that callback tests it.
    std::unique_ptr<QuitSignals> signals;
    // Its fd is -1 with --yes and also when there is no terminal to open. O_CLOEXEC keeps the
    // descriptor out of programs executed from this process.
    CliUpdate::Terminal terminal;
    // The question goes to the person at the controlling terminal, whatever
    // stdout and stdin are; --yes needs none.
    terminal.fd = options.yes ? -1 : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    terminal.setInterruptNotice = [&signals](const std::string& text) {
        if (signals != nullptr)
            signals->setInterruptNotice(text);
    };
    {
        // The callback only notes the status and asks the loop to stop; the update is destroyed
        // later, at the end of the block, not from inside its own call.
        CliUpdate update(options, report, environment(), terminal, [&](int exitStatus) {
            status = exitStatus;
            messages->stopDispatchLoop();
        });
        // Made after the update, since the handler calls into it. A hang-up takes its own path, so
        // that losing the terminal can be treated differently from being interrupted.
        signals = std::make_unique<QuitSignals>([&update](QuitSignals::Signal signal) {
            if (signal == QuitSignals::Signal::hangUp)
                update.hangUp();
            else
                update.interrupt();
        });
        // Queued and not called directly, so that an outcome which begin() reports at once stops a
        // loop that is already running.
        juce::MessageManager::callAsync([&update] { update.begin(); });
        messages->runDispatchLoop();
        // The handler holds a reference to update, so it has to go before the block ends and
        // destroys what it refers to.
        signals.reset();
    }
    if (terminal.fd >= 0)
        ::close(terminal.fd);
    return status;
}
}

int main(int argc, char* argv[])
{
    // By default a write to a closed pipe ends the process with SIGPIPE, whereas CliReport::write
    // expects to see the write fail. This therefore comes before the first output.
    ignoreBrokenPipes();
    const CliOptions options = parseCliOptions(argc, argv, getStartFolder());
    // Has to precede everything that calls cli::words, usage errors included; the parser sets the
    // language even when it reports a problem.
    cli::speak(options.language >= 0 ? options.language : -1);
    // Why a controller cannot be opened is told with the outcome; what else
    // the transport finds is said at once, in the user's language.
    setHidNoticeSink([](const HidNotice& notice) {
        // Empty for a controller that cannot be opened, which is how that notice is held back
        // here.
        const std::string text = cli::noticeWords(notice);
        if (! text.empty())
            std::fprintf(stderr, "%s: %s\n", programName(), text.c_str());
    });
    switch (options.action)
    {
        case CliOptions::Action::help:
        case CliOptions::Action::version:
        {
            const bool asked = options.action == CliOptions::Action::help;
            const std::string text = asked ? help() : std::string(programName()) + " " + kVersion + "\n";
            if (! options.json)
            {
                std::fputs(text.c_str(), stdout);
                return 0;
            }
            // Every --json run ends with its result, these too: the words
            // in its text, without their last line end.
            CliReport report(stdout, stderr, true, false);
            std::vector<CliReport::Field> fields;
            if (! asked)
                fields.push_back({ "version", kVersion });
            report.result(0, asked ? "help" : "version", fields, text.substr(0, text.find_last_not_of('\n') + 1),
                          CliReport::Said::onOutput);
            return 0;
        }
        case CliOptions::Action::usageError:
        {
            // With --json the result event is alone on stdout; the problem in words and the usage
            // go to stderr, so a script can parse stdout line by line.
            CliReport report(stdout, stderr, options.json, false);
            report.result(CliUpdate::kUsageOrFile, "usage", { { "problem", problemName(options.problem) } },
                          problemInWords(options), CliReport::Said::asError);
            std::fputs(usage().c_str(), stderr);
            return CliUpdate::kUsageOrFile;
        }
        case CliOptions::Action::list:
        {
            const juce::ScopedJuceInitialiser_GUI messageLoop;
            CliReport report(stdout, stderr, options.json, false);
            return listControllers(report);
        }
        case CliOptions::Action::update:
            break;
    }
    // Redirected output gets a line per percent, since a bar redrawn with carriage returns would
    // be unreadable in a file.
    CliReport report(stdout, stderr, options.json, ::isatty(STDOUT_FILENO) == 1);
    return runUpdate(options, report);
}
