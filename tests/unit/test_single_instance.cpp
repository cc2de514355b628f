// One updater per user: a later start is handed to the running instance with
// its update file, byte for byte; a peer that sends garbage, too much or
// nothing holds no one up; an instance that has begun to quit leaves the lock
// to the next start, and an instance that does not answer makes the start
// give up in bounded time.
#include <gtest/gtest.h>

#include "FakeHidPlatform.h"
#include "ScratchFolder.h"
#include "SingleInstance.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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
        juce::uint32 endedAt = 0; // the millisecond counter when start() returned
    };

    LaterStart startElsewhere(SingleInstance::Waits waits, const std::function<void()>& meanwhile = {},
                              const std::string& updateFile = {})
    {
        std::atomic<bool> done { false };
        LaterStart later;
        auto worker = std::async(std::launch::async, [&] {
            SingleInstance instance(kName);
            const auto began = juce::Time::getMillisecondCounter();
            later.result = instance.start(waits, updateFile);
            later.endedAt = juce::Time::getMillisecondCounter();
            later.tookMs = later.endedAt - began;
            done = true;
        });
        if (meanwhile)
            meanwhile();
        runMessageLoopUntil([&] { return done.load(); }, waits.totalMs + 5000);
        worker.wait();
        return later;
    }

    // What the running instance was handed, and what it answers.
    struct Served
    {
        std::vector<std::string> files;
        bool takeFiles = true;

        SingleInstance::OnAnotherStart callback()
        {
            return [this](const std::string& file) {
                files.push_back(file);
                return takeFiles;
            };
        }
    };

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
    ASSERT_TRUE(running.serve([&](const std::string&) { return ++raised > 0; }));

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
        running.serve([&](const std::string&) { return ++raised > 0; });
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
    ASSERT_TRUE(running->serve([&](const std::string&) { return ++raised > 0; }));
    running->stopServing();

    juce::uint32 releasingAt = 0;
    const LaterStart later = startElsewhere({ 6000, 3000 }, [&] {
        // The teardown takes a while; the message loop still runs meanwhile.
        runMessageLoopUntil([] { return false; }, 500);
        releasingAt = juce::Time::getMillisecondCounter();
        running.reset();
    });
    EXPECT_EQ(later.result, SingleInstance::Start::run);
    EXPECT_EQ(raised, 0);
    // Not before the quitting instance let go of its lock, however late the
    // later start's own thread began.
    EXPECT_GE(later.endedAt, releasingAt);
}

// A request that was waiting in the socket's queue when the quit began is
// refused, not left to run into the answer time limit.
TEST_F(SingleInstanceTest, RequestQueuedAtQuitIsRefused)
{
    auto running = std::make_unique<SingleInstance>(kName);
    ASSERT_EQ(running->start(), SingleInstance::Start::run);
    int raised = 0;
    ASSERT_TRUE(running->serve([&](const std::string&) { return ++raised > 0; }));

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
    ASSERT_TRUE(running.serve([](const std::string&) { return true; }));

    SingleInstance later(kName);
    const auto began = juce::Time::getMillisecondCounter();
    EXPECT_EQ(later.start({ 1500, 400 }), SingleInstance::Start::unanswered);
    const auto tookMs = juce::Time::getMillisecondCounter() - began;
    EXPECT_GE(tookMs, 1400u);
    EXPECT_LT(tookMs, 4000u);
}
// ------------------------------------------------------------ the update file of a later start

struct FileCase
{
    const char* name;
    std::string file;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class HandOverOfAFile : public SingleInstanceTest, public testing::WithParamInterface<FileCase>
{
};

// Whatever bytes the path has, the running instance gets exactly those.
TEST_P(HandOverOfAFile, ArrivesByteForByte)
{
    SingleInstance running(kName);
    ASSERT_EQ(running.start(), SingleInstance::Start::run);
    Served served;
    ASSERT_TRUE(running.serve(served.callback()));

    const LaterStart later = startElsewhere({ 6000, 3000 }, {}, GetParam().file);
    EXPECT_EQ(later.result, SingleInstance::Start::handedOver);
    EXPECT_EQ(served.files, std::vector<std::string> { GetParam().file });
}

INSTANTIATE_TEST_SUITE_P(
    Files, HandOverOfAFile,
    testing::Values(FileCase { "NoFile", "" },
                    FileCase { "Plain", "/home/dj/Downloads/QMX-T4_UP.upd" },
                    FileCase { "SpacesAndNewlines", "/home/dj/new firmware\n2.04 \n.upd" },
                    FileCase { "NotUtf8", "/home/dj/\xff\xfe\x80 firmware.upd" },
                    FileCase { "LongestPath", "/" + std::string(SingleInstance::kMaxPathBytes - 1, 'a') }),
    [](const testing::TestParamInfo<FileCase>& param) { return param.param.name; });

TEST(HandOverRequest, PathsThatCannotBeSentAreRefusedBeforeSending)
{
    for (const std::string& file : { "/" + std::string(SingleInstance::kMaxPathBytes, 'a'), std::string("firmware.upd"),
                                     std::string("/home/dj/a\0b.upd", 16) })
        EXPECT_FALSE(SingleInstance::encodeRequest(file).has_value()) << file.size() << " bytes";
}

// Once a transfer has started, the running instance keeps its own file and
// says so; the later start learns why it was not taken.
TEST_F(SingleInstanceTest, RunningInstanceThatKeepsItsFileRefusesTheHandOver)
{
    SingleInstance running(kName);
    ASSERT_EQ(running.start(), SingleInstance::Start::run);
    Served served;
    served.takeFiles = false;
    ASSERT_TRUE(running.serve(served.callback()));

    const LaterStart later = startElsewhere({ 6000, 3000 }, {}, "/home/dj/other.upd");
    EXPECT_EQ(later.result, SingleInstance::Start::fileRefused);
    EXPECT_EQ(served.files, std::vector<std::string> { "/home/dj/other.upd" });
}

// ------------------------------------------------------------ peers that do not speak the protocol

// The wire format as it is, without the checks a real start makes.
std::string rawRequest(char tag, juce::uint32 length, const std::string& path)
{
    return std::string { tag, static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                         static_cast<char>(length >> 8), static_cast<char>(length) }
         + path;
}

std::string rawRequest(const std::string& path)
{
    return rawRequest(SingleInstance::kRequestTag, static_cast<juce::uint32>(path.size()), path);
}

// A client that talks to the running instance's socket directly.
class RawPeer
{
public:
    explicit RawPeer(const juce::String& applicationName)
    {
        const std::string path = SingleInstance::socketPath(applicationName).toStdString();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path))
            return;
        path.copy(address.sun_path, path.size());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connected() const { return m_connected; }

    bool send(const std::string& bytes)
    {
        return bytes.empty()
            || ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The peer has said all it will say; it still hears the answer.
    void stopSending() { ::shutdown(m_fd, SHUT_WR); }

    // Takes what the instance has sent; true once it has ended the connection.
    bool takeReceived()
    {
        char chunk[64];
        for (;;)
        {
            const ssize_t got = ::recv(m_fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (got > 0)
                received.append(chunk, static_cast<size_t>(got));
            else
                return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    std::string received;

private:
    int m_fd = -1;
    bool m_connected = false;
};

struct BadPeerCase
{
    const char* name;
    std::string bytes;
    bool stopsSending;  // and waits for an answer
    int peers;          // how many such peers at once
    bool instanceHangsUp;
};

void PrintTo(const BadPeerCase& c, std::ostream* os) { *os << c.name; }

class BadPeer : public SingleInstanceTest, public testing::WithParamInterface<BadPeerCase>
{
};

// A peer that sends garbage, too much, a part or nothing: it gets no answer,
// nothing is taken from it, and a real start afterwards is served as usual.
TEST_P(BadPeer, GetsNoAnswerAndHoldsNoOneUp)
{
    const BadPeerCase& c = GetParam();
    SingleInstance running(kName);
    ASSERT_EQ(running.start(), SingleInstance::Start::run);
    Served served;
    ASSERT_TRUE(running.serve(served.callback()));

    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < c.peers; ++i)
    {
        peers.push_back(std::make_unique<RawPeer>(kName));
        ASSERT_TRUE(peers.back()->connected());
        ASSERT_TRUE(peers.back()->send(c.bytes));
        if (c.stopsSending)
            peers.back()->stopSending();
    }

    const LaterStart later = startElsewhere({ 6000, 3000 }, {}, "/home/dj/real.upd");
    EXPECT_EQ(later.result, SingleInstance::Start::handedOver);
    EXPECT_EQ(served.files, std::vector<std::string> { "/home/dj/real.upd" });

    for (auto& peer : peers)
    {
        if (c.instanceHangsUp)
            EXPECT_TRUE(runMessageLoopUntil([&] { return peer->takeReceived(); }));
        else
            peer->takeReceived();
        EXPECT_EQ(peer->received, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BadPeer,
    testing::Values(
        BadPeerCase { "WrongTag", rawRequest('X', 6, "/a.upd"), false, 1, true },
        BadPeerCase { "LengthOverLimit",
                      rawRequest(SingleInstance::kRequestTag, SingleInstance::kMaxPathBytes + 1,
                                 "/" + std::string(SingleInstance::kMaxPathBytes, 'a')),
                      false, 1, true },
        BadPeerCase { "RelativePath", rawRequest("a.upd"), false, 1, true },
        BadPeerCase { "NulInPath", rawRequest(std::string("/a\0b.upd", 8)), false, 1, true },
        BadPeerCase { "TrailingBytes", rawRequest("/a.upd") + "x", false, 1, true },
        BadPeerCase { "PartThenClosed", rawRequest("/home/dj/a.upd").substr(0, 9), true, 1, true },
        BadPeerCase { "NothingThenClosed", "", true, 1, true },
        BadPeerCase { "PartStaysOpen", rawRequest("/home/dj/a.upd").substr(0, 9), false, 1, false },
        BadPeerCase { "NothingStaysOpen", "", false, 1, false },
        BadPeerCase { "FiveStayingOpen", "", false, 5, false }),
    [](const testing::TestParamInfo<BadPeerCase>& param) { return param.param.name; });

// A request may come in several pieces; the instance waits for the whole.
TEST_F(SingleInstanceTest, RequestInPiecesIsAnsweredOnceWhole)
{
    SingleInstance running(kName);
    ASSERT_EQ(running.start(), SingleInstance::Start::run);
    Served served;
    ASSERT_TRUE(running.serve(served.callback()));

    const std::string request = rawRequest("/home/dj/firmware.upd");
    RawPeer peer(kName);
    ASSERT_TRUE(peer.connected());
    for (const auto& [from, length] : { std::pair<size_t, size_t> { 0, 3 }, { 3, 7 }, { 10, std::string::npos } })
    {
        // The instance may read each piece on its own; nothing is due yet.
        runMessageLoopUntil([] { return false; }, 100);
        EXPECT_TRUE(served.files.empty());
        ASSERT_TRUE(peer.send(request.substr(from, length)));
    }
    EXPECT_TRUE(runMessageLoopUntil([&] { return peer.takeReceived(); }));
    EXPECT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(served.files, std::vector<std::string> { "/home/dj/firmware.upd" });
}
}
