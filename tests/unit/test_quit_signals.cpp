// The system's requests to quit (SIGTERM from a logout or kill, SIGINT from
// Ctrl+C in a terminal, SIGHUP from a closed terminal) run the program's own
// quit on the message thread, where the teardown happens. Once the program
// has begun to tear down, they end it the default way.
#include <gtest/gtest.h>

#include "FakeHidPlatform.h"
#include "QuitSignals.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <ostream>

namespace
{
struct SignalCase
{
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class QuitSignal : public testing::TestWithParam<SignalCase>
{
};

TEST_P(QuitSignal, QuitsOnTheMessageThreadThenEndsTheDefaultWay)
{
    const int signal = GetParam().signal;
    int quits = 0;
    std::atomic<bool> onMessageThread { false };
    {
        QuitSignals signals([&] {
            ++quits;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        });
        struct sigaction installed {};
        ASSERT_EQ(::sigaction(signal, nullptr, &installed), 0);
        // Unhandled, the signal would end this test's process.
        ASSERT_NE(installed.sa_handler, SIG_DFL) << "the signal is not handled";
        ASSERT_NE(installed.sa_handler, SIG_IGN) << "the signal is ignored";

        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(runMessageLoopUntil([&] { return quits > 0; }, 10000));
        EXPECT_EQ(quits, 1);
        EXPECT_TRUE(onMessageThread.load());
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << "the signal is not left to its default";
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         testing::Values(SignalCase { "SIGTERM", SIGTERM }, SignalCase { "SIGINT", SIGINT },
                                         SignalCase { "SIGHUP", SIGHUP }),
                         [](const testing::TestParamInfo<SignalCase>& param) { return param.param.name; });
}
