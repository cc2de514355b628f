// One updater per user: a later start is handed to the running instance, an
// instance that has begun to quit leaves the lock to the next start, and an
// instance that does not answer makes the start give up in bounded time.
#include <gtest/gtest.h>

#include "FakeHidPlatform.h"
#include "ScratchFolder.h"
#include "SingleInstance.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

namespace
{
class SingleInstanceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime != nullptr)
            savedRuntime = runtime;
        ASSERT_TRUE(scratch.isValid());
        folder = scratch.get();
        ::setenv("XDG_RUNTIME_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (savedRuntime)
            ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // A later start on its own thread, while this thread runs the message
    // loop that the running instance answers on.
    struct LaterStart
    {
        SingleInstance::Start result {};
        juce::uint32 tookMs = 0;
    };

    LaterStart startElsewhere(SingleInstance::Waits waits, const std::function<void()>& meanwhile = {})
    {
        std::atomic<bool> done { false };
        LaterStart later;
        auto worker = std::async(std::launch::async, [&] {
            SingleInstance instance(kName);
            const auto began = juce::Time::getMillisecondCounter();
            later.result = instance.start(waits);
            later.tookMs = juce::Time::getMillisecondCounter() - began;
            done = true;
        });
        if (meanwhile)
            meanwhile();
        runMessageLoopUntil([&] { return done.load(); }, waits.totalMs + 5000);
        worker.wait();
        return later;
    }

    static constexpr const char* kName = "QMXInstanceTest";
    ScratchFolder scratch { "qmx-instance" };
    juce::File folder;
    std::optional<std::string> savedRuntime;
};

TEST_F(SingleInstanceTest, LaterStartIsHandedToTheRunningInstance)
{
    SingleInstance running(kName);
    ASSERT_EQ(running.start(), SingleInstance::Start::run);
    int raised = 0;
    ASSERT_TRUE(running.serve([&] { ++raised; }));

    const LaterStart later = startElsewhere({ 6000, 3000 });
    EXPECT_EQ(later.result, SingleInstance::Start::handedOver);
    EXPECT_EQ(raised, 1);
}

TEST_F(SingleInstanceTest, InstanceStillStartingGetsTheHandOver)
{
    SingleInstance running(kName);
    ASSERT_TRUE(running.acquire());
    int raised = 0;
    const LaterStart later = startElsewhere({ 6000, 3000 }, [&] {
        // The later start finds the lock taken and no socket yet.
        runMessageLoopUntil([] { return false; }, 400);
        running.serve([&] { ++raised; });
    });
    EXPECT_EQ(later.result, SingleInstance::Start::handedOver);
    EXPECT_EQ(raised, 1);
}

// A quit has begun: hand-overs stop at once, and the next start runs as soon
// as the quitting instance lets go of its lock.
TEST_F(SingleInstanceTest, QuittingInstanceLeavesTheLockToTheNextStart)
{
    auto running = std::make_unique<SingleInstance>(kName);
    ASSERT_EQ(running->start(), SingleInstance::Start::run);
    int raised = 0;
    ASSERT_TRUE(running->serve([&] { ++raised; }));
    running->stopServing();

    const LaterStart later = startElsewhere({ 6000, 3000 }, [&] {
        // The teardown takes a while; the message loop still runs meanwhile.
        runMessageLoopUntil([] { return false; }, 500);
        running.reset();
    });
    EXPECT_EQ(later.result, SingleInstance::Start::run);
    EXPECT_EQ(raised, 0);
    EXPECT_GE(later.tookMs, 400u);
}

// A request that was waiting in the socket's queue when the quit began is
// refused, not left to run into the answer time limit.
TEST_F(SingleInstanceTest, RequestQueuedAtQuitIsRefused)
{
    auto running = std::make_unique<SingleInstance>(kName);
    ASSERT_EQ(running->start(), SingleInstance::Start::run);
    int raised = 0;
    ASSERT_TRUE(running->serve([&] { ++raised; }));

    const LaterStart later = startElsewhere({ 9000, 4000 }, [&] {
        // The message loop does not run: the request stays queued.
        juce::Thread::sleep(400);
        running->stopServing();
        running.reset();
    });
    EXPECT_EQ(later.result, SingleInstance::Start::run);
    EXPECT_EQ(raised, 0);
    EXPECT_LT(later.tookMs, 3000u);
}

// An instance that holds the lock but never answers (hung, or stopped):
// the start gives up after its total wait.
TEST_F(SingleInstanceTest, UnansweredStartGivesUpInBoundedTime)
{
    SingleInstance running(kName);
    ASSERT_EQ(running.start(), SingleInstance::Start::run);
    ASSERT_TRUE(running.serve([] {}));

    SingleInstance later(kName);
    const auto began = juce::Time::getMillisecondCounter();
    EXPECT_EQ(later.start({ 1500, 400 }), SingleInstance::Start::unanswered);
    const auto tookMs = juce::Time::getMillisecondCounter() - began;
    EXPECT_GE(tookMs, 1400u);
    EXPECT_LT(tookMs, 4000u);
}
}
