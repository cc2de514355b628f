// Prints qmx-update's speed figures as "name: value" lines, against the
// simulated controller behind a node mocked by umockdev:
//
//   engine_exchanges_per_s   report/answer exchanges per second with the
//                            engine driven directly, alone in a process
//   cli_exchanges_per_s      the same file through qmx-update --yes
//   cli_vs_engine            the second against the first (1.0: no cost)
//   cli_start_to_table_ms    from starting qmx-update --yes to its block
//                            table reaching the controller
//
//   umockdev-wrapper qmx-bench-cli QMX_UPDATE
#include "MockedController.h"
#include "ScratchFolder.h"
#include "UpdateEngine.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
constexpr int kRuns = 3;

// Eight flagged blocks of 16 KiB: about 2,100 exchanges.
UpdBuilder benchFile()
{
    UpdBuilder builder;
    builder.version(123).blockLengths({ 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384 }, 0xFF);
    return builder;
}

double exchangesPerSecond(const PluggedController& plugged)
{
    const double seconds = std::chrono::duration<double>(plugged.peer->lastAnswer() - plugged.peer->firstReport()).count();
    return seconds > 0 ? (plugged.controller.receivedCount() - 1) / seconds : 0.0;
}

// The engine alone, in a process of its own as qmx-update is, driven the
// shortest way: confirmed, started, its message loop ended with the outcome.
int engineAlone(const char* file)
{
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    struct Stop : UpdateEngine::Listener
    {
        UpdateEngine* engine = nullptr;
        void engineChanged() override
        {
            if (engine != nullptr && engine->getStatus() >= UpdateEngine::UPDATER_COMPLETE)
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }
        void progressChanged(double) override {}
    } stop;
    UpdateEngine::Environment environment;
    environment.updateFile = juce::File(file);
    environment.requestQuit = [] {};
    UpdateEngine engine(environment, &stop);
    stop.engine = &engine;
    engine.showControllerState();
    if (! engine.start())
        return 1;
    juce::MessageManager::getInstance()->runDispatchLoop();
    return engine.getStatus() == UpdateEngine::UPDATER_COMPLETE ? 0 : 1;
}

// A program run against a controller of its own: its exchanges per second
// and the time from its start to the block table, in milliseconds.
std::pair<double, double> measuredRun(std::vector<std::string> words, int hidrawIndex)
{
    MockHidBus bus;
    PluggedController plugged(bus, hidrawIndex);
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        fail("cannot start " + words[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (! WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(words[0] + " did not complete the update");
    const double startMs = std::chrono::duration<double, std::milli>(plugged.peer->firstReport() - start).count();
    return { exchangesPerSecond(plugged), startMs };
}
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--engine-alone")
        return engineAlone(argv[2]);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: umockdev-wrapper qmx-bench-cli QMX_UPDATE\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI messageLoop;
    ScratchFolder scratch("qmx-bench-cli");
    const std::string file = scratch.get().getChildFile("QMX-T4_UP.upd").getFullPathName().toStdString();
    try
    {
        if (! benchFile().writeTo(file))
            fail("cannot write the update file");
        double engine = 0, cli = 0, startMs = 1e30;
        int node = 0;
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        for (int run = 0; run < kRuns; ++run)
        {
            engine = std::max(engine, measuredRun({ self, "--engine-alone", file }, node++).first);
            const auto [rate, ms] = measuredRun({ argv[1], "--yes", file }, node++);
            cli = std::max(cli, rate);
            startMs = std::min(startMs, ms);
        }
        std::printf("engine_exchanges_per_s: %.0f\n", engine);
        std::printf("cli_exchanges_per_s: %.0f\n", cli);
        std::printf("cli_vs_engine: %.3f\n", engine > 0 ? cli / engine : 0.0);
        std::printf("cli_start_to_table_ms: %.1f\n", startMs);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qmx-bench-cli: %s\n", e.what());
        return 1;
    }
    return 0;
}
