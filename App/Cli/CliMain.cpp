// qmx-update: the updater's engine on the command line, for scripts, machines
// without a desktop and screen readers. Links no window code and needs no
// display.
#include "CliOptions.h"
#include "CliUpdate.h"
#include "ControllerList.h"
#include "ExecutableLocation.h"
#include "ProgramName.h"
#include "QuitSignals.h"
#include "UpdateFile.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace
{
constexpr const char* kVersion = JUCE_APPLICATION_VERSION_STRING;

void printUsage(std::FILE* stream)
{
    std::fprintf(stream,
                 "Usage: %s [--wait SECONDS] [--yes] [--json] FILE\n"
                 "       %s --list [--json]\n",
                 programName(), programName());
}

void printHelp()
{
    printUsage(stdout);
    std::printf("Updates the firmware of the QMX-T4 controller in update mode from the update file\n"
                "FILE (%s as downloaded, under any name).\n"
                "\n"
                "  -y, --yes           update without asking (needed without a terminal)\n"
                "      --wait SECONDS  wait up to SECONDS for the controller in update mode\n"
                "      --json          one JSON object per line for each event, for scripts\n"
                "      --list          list the connected controllers in update mode\n"
                "  -h, --help          show this help and exit\n"
                "      --version       show the version and exit\n"
                "  --                  end of options: the next argument is the FILE\n"
                "\n"
                "Exit status: 0 updated; 1 the update failed or was not confirmed; 2 usage or\n"
                "update-file error; 3 no controller in update mode; 4 the controller cannot be\n"
                "used (no permission, or another updater has it); 130 interrupted.\n",
                UpdateFile::kFileName);
}

// The engine's surroundings; the reply limit can be shortened for tests.
UpdateEngine::Environment environment()
{
    UpdateEngine::Environment result;
    if (const char* limit = std::getenv("QMX_UPDATE_REPLY_LIMIT_MS"))
    {
        const int ms = std::atoi(limit);
        if (ms > 0)
            result.limits.replyMs = ms;
    }
    return result;
}

int runUpdate(const CliOptions& options, CliReport& report)
{
    juce::ScopedJuceInitialiser_GUI messageLoop;
    auto* messages = juce::MessageManager::getInstance();

    int status = CliUpdate::kFailed;
    std::unique_ptr<QuitSignals> signals;
    CliUpdate::Terminal terminal;
    terminal.inputFd = STDIN_FILENO;
    terminal.interactive = ::isatty(STDIN_FILENO) == 1;
    terminal.setInterruptNotice = [&signals](const std::string& text) {
        if (signals != nullptr)
            signals->setInterruptNotice(text);
    };
    CliUpdate update(options, report, environment(), terminal, [&](int exitStatus) {
        status = exitStatus;
        messages->stopDispatchLoop();
    });
    signals = std::make_unique<QuitSignals>([&update](QuitSignals::Signal signal) {
        if (signal == QuitSignals::Signal::hangUp)
            update.hangUp();
        else
            update.interrupt();
    });
    juce::MessageManager::callAsync([&update] { update.begin(); });
    messages->runDispatchLoop();
    return status;
}
}

int main(int argc, char* argv[])
{
    ignoreBrokenPipes();
    const CliOptions options = parseCliOptions(argc, argv, getStartFolder());
    switch (options.action)
    {
        case CliOptions::Action::help:
            printHelp();
            return 0;
        case CliOptions::Action::version:
            std::printf("%s %s\n", programName(), kVersion);
            return 0;
        case CliOptions::Action::usageError:
            std::fprintf(stderr, "%s: %s\n", programName(), options.problem.c_str());
            printUsage(stderr);
            return CliUpdate::kUsageOrFile;
        case CliOptions::Action::list:
        {
            const juce::ScopedJuceInitialiser_GUI messageLoop;
            CliReport report(stdout, stderr, options.json, false);
            return listControllers(report);
        }
        case CliOptions::Action::update:
            break;
    }
    CliReport report(stdout, stderr, options.json, ::isatty(STDOUT_FILENO) == 1);
    return runUpdate(options, report);
}
