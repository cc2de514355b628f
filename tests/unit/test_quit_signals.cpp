// The system's signals (SIGTERM from a logout or kill, SIGINT from Ctrl+C in
// a terminal, SIGHUP from a closed terminal) reach the program on the message
// thread, each with its own meaning, where the face decides what to do. Once
// the program has begun to tear down, they end it the default way. Ctrl-C is
// answered by the handler itself, and output nobody reads kills nothing.
#include <gtest/gtest.h>

#include "FakeHidPlatform.h"
#include "QuitSignals.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using Signal = QuitSignals::Signal;

struct SignalCase
{
    const char* name;
    int signal;
    Signal meaning;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class QuitSignal : public testing::TestWithParam<SignalCase>
{
};

TEST_P(QuitSignal, ArrivesOnTheMessageThreadWithItsMeaningThenEndsTheDefaultWay)
{
    const int signal = GetParam().signal;
    std::vector<Signal> received;
    std::atomic<bool> onMessageThread { false };
    {
        QuitSignals signals([&](Signal meaning) {
            received.push_back(meaning);
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        });
        struct sigaction installed {};
        ASSERT_EQ(::sigaction(signal, nullptr, &installed), 0);
        // Unhandled, the signal would end this test's process.
        ASSERT_NE(installed.sa_handler, SIG_DFL) << "the signal is not handled";
        ASSERT_NE(installed.sa_handler, SIG_IGN) << "the signal is ignored";

        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(runMessageLoopUntil([&] { return ! received.empty(); }, 10000));
        EXPECT_EQ(received, std::vector<Signal> { GetParam().meaning });
        EXPECT_TRUE(onMessageThread.load());
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << "the signal is not left to its default";
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal,
                         testing::Values(SignalCase { "SIGTERM", SIGTERM, Signal::terminate },
                                         SignalCase { "SIGINT", SIGINT, Signal::interrupt },
                                         SignalCase { "SIGHUP", SIGHUP, Signal::hangUp }),
                         [](const testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

// What the handler wrote so far into the pipe, without waiting.
std::string drained(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(count));
    return text;
}

struct Pipe
{
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe()
    {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    int fds[2] { -1, -1 };
};

// The message loop is not run: the notice must come from the handler, as
// it does while the message thread waits for a transfer to end.
TEST(InterruptNotice, EachCtrlCIsAnsweredAtOnceWithoutTheMessageLoop)
{
    Pipe terminal;
    QuitSignals signals([](Signal) {});
    const std::string notice = "\nstopping: the finish message may take up to 10 s\n";
    signals.setInterruptNotice(notice, terminal.fds[1]);

    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(drained(terminal.fds[0]), notice);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(drained(terminal.fds[0]), notice) << "a second Ctrl-C is not answered";

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_EQ(drained(terminal.fds[0]), "") << "only Ctrl-C comes from the person at the terminal";

    signals.setInterruptNotice({}, terminal.fds[1]);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(drained(terminal.fds[0]), "") << "a cleared notice is still written";
}

TEST(BrokenPipe, AWriteNobodyReadsIsAnErrorNotTheEnd)
{
    ignoreBrokenPipes();
    Pipe output;
    ::close(output.fds[0]);
    output.fds[0] = -1;
    const char line[] = "{\"event\":\"progress\",\"percent\":5}\n";
    errno = 0;
    EXPECT_EQ(::write(output.fds[1], line, sizeof line - 1), -1);
    EXPECT_EQ(errno, EPIPE);
}
}
