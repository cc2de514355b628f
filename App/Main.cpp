#include "Application.h"
#include "CommandLine.h"
#include "ExecutableLocation.h"
#include "QuitSignals.h"
#include "SingleInstance.h"
#include "StartupNotification.h"
#include "UpdateFile.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr const char* kApplicationName = Application::kName;
constexpr const char* kApplicationVersion = Application::kVersion;

// The toolkit crashes when it creates a window without a display, so find
// out first whether one can be reached.
bool displayAvailable()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

// One running updater per user. The toolkit's own lock is shared by every
// user of the machine on Linux, so the program keeps its own.
std::unique_ptr<SingleInstance> singleInstance;

// The update file named on the command line; none means the file beside the
// executable.
juce::File updateFileArgument;

// What the command line asks for.
struct Request
{
    enum class Action { run, help, version, usageError };
    Action action = Action::run;
    juce::File updateFile;
    std::string problem; // for a usage error
};

// QMXUpdateProgram [--help | --version] [--] [FILE]
Request parseCommandLine(int argc, char* argv[])
{
    enum Option { kHelp, kVersion };
    Request result;
    CommandLine line(argc, argv, { { kHelp, "--help", "-h" }, { kVersion, "--version", nullptr } });
    for (CommandLine::Item item; line.next(item);)
    {
        using Kind = CommandLine::Item::Kind;
        if (item.kind == Kind::option)
            return { item.id == kHelp ? Request::Action::help : Request::Action::version, {}, {} };
        if (item.kind != Kind::operand)
            return { Request::Action::usageError, {}, "unknown option " + item.text };
        if (result.updateFile != juce::File())
            return { Request::Action::usageError, {}, "only one update file can be given" };
        // Relative names are meant from where the program was started.
        result.updateFile = getStartFolder().getChildFile(juce::String::fromUTF8(item.text.c_str()));
        // A running updater is handed the file by its path, which has a limit.
        if (! SingleInstance::encodeRequest(result.updateFile.getFullPathName().toStdString()))
            return { Request::Action::usageError, {}, "the path of the update file is too long" };
    }
    return result;
}

void printUsage(std::FILE* stream)
{
    std::fprintf(stream, "Usage: %s [FILE]\n", kApplicationName);
}

void printHelp()
{
    printUsage(stdout);
    std::printf("Updates the firmware of the QMX-T4 controller from an update file.\n"
                "\n"
                "FILE is the update file to send, under any name. Without it the program\n"
                "uses the file %s in the folder of the program itself.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "      --version  show the version and exit\n"
                "  --             end of options: the next argument is the FILE\n",
                UpdateFile::kFileName);
}
}

// The toolkit makes the application through a plain function.
static juce::JUCEApplicationBase* createApplication()
{
    return new Application(std::move(singleInstance), updateFileArgument);
}

int main(int argc, char* argv[])
{
    ignoreBrokenPipes();
    // Read before anything is started that could inherit it.
    const std::string& startupId = StartupNotification::launchStartupId();
    const Request commandLine = parseCommandLine(argc, argv);
    switch (commandLine.action)
    {
        case Request::Action::help:
            printHelp();
            return 0;
        case Request::Action::version:
            std::printf("%s %s\n", kApplicationName, kApplicationVersion);
            return 0;
        case Request::Action::usageError:
            std::fprintf(stderr, "%s: %s\n", kApplicationName, commandLine.problem.c_str());
            printUsage(stderr);
            return 2;
        case Request::Action::run:
            break;
    }
    updateFileArgument = commandLine.updateFile;

    if (! displayAvailable())
    {
        std::fprintf(stderr, "%s: cannot open the display; start it from a graphical session (is DISPLAY set?)\n",
                     kApplicationName);
        return 1;
    }
    singleInstance = std::make_unique<SingleInstance>(kApplicationName);
    SingleInstance::Start start;
    {
        // The running window comes to the front as recently as this launch.
        const StartupNotification::LaunchTimeLent launchTime(startupId, kApplicationName);
        start = singleInstance->start(SingleInstance::Waits {}, updateFileArgument.getFullPathName().toStdString());
    }
    // Whatever came of it, a start that shows no window of its own ends its
    // launch here; the launcher would show it as busy until it gave up.
    if (start != SingleInstance::Start::run)
        StartupNotification::completeStartup(startupId);
    switch (start)
    {
        case SingleInstance::Start::run:
            break;
        case SingleInstance::Start::handedOver:
            return 0;
        case SingleInstance::Start::fileRefused:
            std::fprintf(stderr, "%s: the running updater has already started an update and keeps its own update "
                                 "file; %s was not opened\n",
                         kApplicationName, updateFileArgument.getFullPathName().toRawUTF8());
            return 1;
        case SingleInstance::Start::unanswered:
            std::fprintf(stderr, "%s: an updater is already running but does not answer; try again once it "
                                 "has ended\n",
                         kApplicationName);
            return 1;
    }
    // The toolkit gets no arguments: the command line has been read above.
    juce::JUCEApplicationBase::createInstance = &createApplication;
    const char* toolkitArguments[] = { argv[0], nullptr };
    return juce::JUCEApplicationBase::main(1, toolkitArguments);
}
