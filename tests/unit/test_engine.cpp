#include "EngineFixture.h"
#include "UpdateEngineSeam.h"

#include <atomic>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <numeric>
#include <string>
#include <utility>

namespace
{
using Status = UpdateEngine::UpdaterStatus_t;
using Step = SimController::Step;
using Fault = SimController::Fault;

int dataMessages(std::uint32_t length) { return static_cast<int>((length + 61) / 62); }
}

// ------------------------------------------------------------ whole transfers

struct TransferCase
{
    const char* name;
    std::array<std::uint32_t, 8> lengths;
    std::uint8_t enabledMask;
    int finishBusy;
    bool alternateDone;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class WholeTransfer : public EngineFixture, public testing::WithParamInterface<TransferCase>
{
};

TEST_P(WholeTransfer, ControllerReceivesExactlyTheFlaggedBlocks)
{
    const TransferCase& c = GetParam();
    UpdBuilder builder;
    builder.version(123).blockLengths(c.lengths, c.enabledMask);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(c.finishBusy);
    sim.setAlternateBlockDone(c.alternateDone);
    attachController();
    createEngine();
    goToReady();

    ASSERT_EQ(runTransfer(), Status::UPDATER_COMPLETE);

    int expectedReports = 1 + c.finishBusy + 1;
    for (int i = 0; i < 8; ++i)
    {
        const bool enabled = (c.enabledMask >> i) & 1;
        const auto expected = enabled ? builder.at(i).data : std::vector<std::uint8_t> {};
        EXPECT_EQ(sim.reassembled(i + 1), expected) << "block " << i + 1;
        if (enabled)
            expectedReports += 1 + dataMessages(c.lengths[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(sim.receivedCount(), expectedReports);
    EXPECT_EQ(sim.countOf(0xF2), c.finishBusy + 1);
    EXPECT_DOUBLE_EQ(engine->getProgress(), 1.0);
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeTransfer,
    testing::Values(
        TransferCase { "EdgeLengthsAllFlagged", { 0, 1, 61, 62, 63, 124, 125, 4000 }, 0xFF, 2, false },
        TransferCase { "SomeFlagged", { 0, 1, 61, 62, 63, 124, 125, 4000 }, 0b10100110, 0, false },
        TransferCase { "AlternateBlockDoneCode", { 62, 62, 62, 62, 62, 62, 62, 62 }, 0xFF, 1, true },
        TransferCase { "OneLargeBlock", { 1, 0, 0, 70000, 0, 0, 0, 0 }, 0b00001000, 3, false }),
    [](const testing::TestParamInfo<TransferCase>& param) { return param.param.name; });

TEST_F(EngineFixture, DataMessagesCarryBlockBytesThenZeros)
{
    UpdBuilder builder;
    builder.blockLengths({ 125, 0, 0, 0, 0, 0, 0, 0 }, 0x01);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(0);
    attachController();
    createEngine();
    goToReady();
    ASSERT_EQ(runTransfer(), Status::UPDATER_COMPLETE);

    const auto reports = sim.received();
    ASSERT_EQ(reports.size(), 6u); // table, start, three data messages, finish
    EXPECT_EQ(reports[1][0], 0xF1);
    EXPECT_EQ(reports[1][1], 1);
    EXPECT_TRUE(std::all_of(reports[1].begin() + 2, reports[1].end(), [](auto b) { return b == 0; }));
    const auto& lastData = reports[4];
    EXPECT_EQ(lastData[0], 0xF3);
    EXPECT_EQ(lastData[1], 1);
    EXPECT_EQ(lastData[2], builder.at(0).data[124]);
    EXPECT_TRUE(std::all_of(lastData.begin() + 3, lastData.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(reports[5].begin() + 1, reports[5].end(), [](auto b) { return b == 0; }));
}

TEST_F(EngineFixture, BlockTableMessageIsByteExact)
{
    UpdBuilder builder;
    builder.version(123);
    builder.block(0, UpdBuilder::pattern(0, 300), true);
    builder.block(1, UpdBuilder::pattern(1, 0x0F0105), false); // every byte of its 24-bit length in use
    builder.block(2, UpdBuilder::pattern(2, 7), true);
    writeUpdateFile(builder);
    sim.setFault(Step::blockTable, 0, Fault::wrongCode);
    attachController();
    createEngine();
    goToReady();
    ASSERT_EQ(runTransfer(), Status::UPDATER_FAILED);

    const auto reports = sim.received();
    ASSERT_EQ(reports.size(), 1u);
    const auto& table = reports[0];
    std::uint32_t total = 0;
    for (int i = 0; i < 8; ++i)
        total += static_cast<std::uint32_t>(builder.at(i).data.size());

    SimController::Report expected {};
    expected[0] = 0xF0;
    expected[2] = 0x07;
    expected[3] = 0xB0;
    expected[4] = total & 0xFF;
    expected[5] = (total >> 8) & 0xFF;
    expected[6] = (total >> 16) & 0xFF;
    for (int i = 0; i < 8; ++i)
    {
        const auto& data = builder.at(i).data;
        const auto length = static_cast<std::uint32_t>(data.size());
        const std::uint16_t crc = UpdateFile::crc16Bitwise(data.data(), data.size());
        const size_t at = 7 + 6 * static_cast<size_t>(i);
        expected[at] = static_cast<std::uint8_t>((i + 1) | (builder.at(i).enabled ? 0x80 : 0));
        expected[at + 1] = length & 0xFF;
        expected[at + 2] = (length >> 8) & 0xFF;
        expected[at + 3] = (length >> 16) & 0xFF;
        expected[at + 4] = crc & 0xFF;
        expected[at + 5] = crc >> 8;
    }
    EXPECT_EQ(table, expected);
    // Block 2's length, lowest byte first.
    EXPECT_EQ(table[8 + 6], 0x05);
    EXPECT_EQ(table[9 + 6], 0x01);
    EXPECT_EQ(table[10 + 6], 0x0F);
}

// ------------------------------------------------------------ answers

namespace
{
// What the controller has received, one word per report: T the block table,
// Sn the start of block n, Dn a data message of block n, F a finish message.
std::string receivedSequence(const SimController& controller)
{
    std::string words;
    for (const auto& report : controller.received())
    {
        if (! words.empty())
            words += ' ';
        switch (report[0])
        {
            case 0xF0: words += "T"; break;
            case 0xF1: words += "S" + std::to_string(report[1]); break;
            case 0xF3: words += "D" + std::to_string(report[1]); break;
            case 0xF2: words += "F"; break;
            default: words += "?"; break;
        }
    }
    return words;
}

// Blocks 2 (124 bytes: a data message that is not the block's last, then its
// last) and 4 (62 bytes) are flagged. Every answer comes in on the first
// report of its step, so block 4 shows whether the transfer went on.
constexpr std::array<std::uint32_t, 8> kTwoBlocks { 5, 124, 3, 62, 0, 0, 0, 9 };
constexpr std::uint8_t kBlocks2And4 = 0b00001010;

UpdBuilder twoBlocks()
{
    UpdBuilder builder;
    builder.blockLengths(kTwoBlocks, kBlocks2And4);
    return builder;
}

// The whole exchange up to and including the first report of each step.
const char* const kUpToStep[] = { "T", "T S2", "T S2 D2", "T S2 D2 D2", "T S2 D2 D2 S4 D4 F" };
const char* const kStepNames[] = { "table", "start", "data", "lastData", "finish" };

enum class Outcome { goOn, skipBlock, askAgain, fail };

struct Answer
{
    const char* name;
    int code = -1;            // answered with this code
    Fault fault = Fault::none;
    bool late = false;        // answered kLateMs late with the right code
};

const Answer kAnswers[] = {
    { "F8", 0xF8 }, { "F9", 0xF9 }, { "FE", 0xFE }, { "FB", 0xFB }, { "F7", 0xF7 }, { "FC", 0xFC },
    // A foreign code, and the very byte a wake without an answer leaves in
    // the buffer: only a real answer may refuse a block.
    { "00", 0x00 },
    { "late", -1, Fault::none, true },
    { "zeroedWake", -1, Fault::zeroedWake },
    { "pulled", -1, Fault::removal },
    { "silent", -1, Fault::noAnswer },
};

constexpr Outcome O = Outcome::goOn, S = Outcome::skipBlock, A = Outcome::askAgain, X = Outcome::fail;
// One row per step, one column per answer above.
constexpr Outcome kOutcomes[5][std::size(kAnswers)] = {
    //         F8 F9 FE FB F7 FC 00 late wake pulled silent
    /* table */ { O, X, X, X, X, X, X, X, X, X, X },
    /* start */ { S, O, S, S, S, S, S, X, X, X, X },
    /* data  */ { X, O, X, X, X, X, X, O, X, X, X },
    /* last  */ { X, X, O, O, X, X, X, O, X, X, X },
    /* finish*/ { X, X, X, X, A, O, X, X, X, X, X },
};

struct AnswerCase
{
    Step step;
    Answer answer;
    Outcome outcome;
};

std::vector<AnswerCase> everyStepAndAnswer()
{
    std::vector<AnswerCase> cases;
    for (int step = 0; step < 5; ++step)
        for (size_t a = 0; a < std::size(kAnswers); ++a)
            cases.push_back({ static_cast<Step>(step), kAnswers[a], kOutcomes[step][a] });
    return cases;
}

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << kStepNames[static_cast<int>(c.step)] << " answered " << c.answer.name;
}

// What the controller receives in the end, and how the transfer ends.
std::pair<std::string, Status> expectedEnd(const AnswerCase& c)
{
    switch (c.outcome)
    {
        case Outcome::goOn: return { "T S2 D2 D2 S4 D4 F", Status::UPDATER_COMPLETE };
        case Outcome::askAgain: return { "T S2 D2 D2 S4 D4 F F", Status::UPDATER_COMPLETE };
        case Outcome::skipBlock: return { "T S2 S4 D4 F", Status::UPDATER_COMPLETE };
        case Outcome::fail: break;
    }
    // Once the block table is accepted, a failure still tells the controller
    // to finish, unless the failure was the finish itself, or the controller
    // is gone or one arrived: whatever is attached then never took the
    // block table and hears nothing more.
    std::string words = kUpToStep[static_cast<int>(c.step)];
    const bool finishDue = c.step != Step::blockTable && c.step != Step::finish;
    const bool controllerChanged = c.answer.fault == Fault::removal || c.answer.fault == Fault::zeroedWake;
    if (finishDue && ! controllerChanged)
        words += " F";
    return { words, Status::UPDATER_FAILED };
}
}

// Where and why a failing case failed, as the engine tells a face; limits
// are the ones the case runs with.
UpdateEngine::Failure expectedFailure(const AnswerCase& c, const UpdateEngine::TimeLimits& limits)
{
    using F = UpdateEngine::Failure;
    if (c.outcome != Outcome::fail)
        return {};
    static constexpr F::Step kSteps[] = { F::Step::blockTable, F::Step::blockStart, F::Step::data, F::Step::data,
                                          F::Step::finish };
    static constexpr int kBlocks[] = { 0, 2, 2, 2, 0 };
    static constexpr int kMessages[] = { 0, 0, 1, 2, 0 };
    const auto step = static_cast<int>(c.step);
    F failure;
    failure.step = kSteps[step];
    failure.block = kBlocks[step];
    failure.message = kMessages[step];
    const bool dataStep = c.step == Step::data || c.step == Step::lastData;
    if (c.answer.code != -1)
    {
        failure.cause = F::Cause::answer;
        failure.code = c.answer.code;
    }
    else if (c.answer.late || c.answer.fault == Fault::noAnswer)
    {
        failure.cause = F::Cause::timeLimit;
        failure.limitMs = dataStep ? limits.dataReplyMs : limits.replyMs;
    }
    else
        failure.cause = F::Cause::controllerChanged;
    return failure;
}

class AnswerTable : public EngineFixture, public testing::WithParamInterface<AnswerCase>
{
};

TEST_P(AnswerTable, EveryStepTakesEveryAnswerAsTheProtocolSays)
{
    const AnswerCase& c = GetParam();
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(0);
    if (c.answer.code != -1)
        sim.setAnswerCode(c.step, 0, static_cast<std::uint8_t>(c.answer.code));
    if (c.answer.fault != Fault::none)
        sim.setFault(c.step, 0, c.answer.fault);
    if (c.answer.late)
        sim.delayAnswer(c.step, 0, kLateMs);
    attachController();
    // Lateness needs the short limits, where a late answer misses a reply
    // limit and meets a data limit. Silence waits out a limit whichever it
    // is. Every other answer or a wake ends each wait at once: with limits
    // far beyond any machine's delay, a wait that is not ended shows.
    const bool waitsOutALimit = c.answer.fault == Fault::noAnswer;
    const UpdateEngine::TimeLimits patient { 30000, 60000, 1 };
    UpdateEngine::TimeLimits limits = patient;
    if (c.answer.late)
        limits = kFastLimits;
    else if (waitsOutALimit)
        limits = { kFastLimits.replyMs, 2 * kFastLimits.replyMs, kFastLimits.finishPauseMs };
    createEngine(limits);
    goToReady();

    const auto [words, status] = expectedEnd(c);
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ(runTransfer(), status);
    const UpdateEngine::Failure failure = updater().getFailure();
    const UpdateEngine::Failure expected = expectedFailure(c, limits);
    EXPECT_EQ(failure.step, expected.step);
    EXPECT_EQ(failure.cause, expected.cause);
    EXPECT_EQ(failure.block, expected.block);
    EXPECT_EQ(failure.message, expected.message);
    EXPECT_EQ(failure.code, expected.code);
    EXPECT_EQ(failure.limitMs, expected.limitMs);
    if (! waitsOutALimit && ! c.answer.late)
    {
        EXPECT_LT(static_cast<int>(juce::Time::getMillisecondCounter() - start), patient.replyMs);
    }
    // A late answer can still be on its way when the transfer has ended.
    pumpUntil([&] { return receivedSequence(sim) == words; }, 2 * kLateMs);
    EXPECT_EQ(receivedSequence(sim), words);
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, AnswerTable, testing::ValuesIn(everyStepAndAnswer()),
    [](const testing::TestParamInfo<AnswerCase>& param) {
        return std::string(kStepNames[static_cast<int>(param.param.step)]) + "_" + param.param.answer.name;
    });

TEST(TimeLimits, DefaultsAreTenSecondsThreeMinutesAndATenthOfASecond)
{
    const UpdateEngine::TimeLimits defaults;
    EXPECT_EQ(defaults.replyMs, 10000);
    EXPECT_EQ(defaults.dataReplyMs, 180000);
    EXPECT_EQ(defaults.finishPauseMs, 100);
}

// A controller pulled out and plugged in again while the updater waits: the
// updater sees a removal and an arrival, never the controller's answer.
struct ReplugCase
{
    const char* name;
    Step step;
    int dataMessages;
};

void PrintTo(const ReplugCase& c, std::ostream* os) { *os << c.name; }

class ReplugDuringTransfer : public EngineFixture, public testing::WithParamInterface<ReplugCase>
{
};

TEST_P(ReplugDuringTransfer, FailsAndSendsNoFurtherBlock)
{
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(0);
    sim.setFault(GetParam().step, 0, Fault::rearrival);
    attachController();
    createEngine();
    goToReady();

    EXPECT_EQ(runTransfer(), Status::UPDATER_FAILED);
    // The controller plugged in again never took the block table: it gets
    // nothing, not even the finish message, and no block after the failing
    // one is ever started.
    EXPECT_EQ(sim.countOf(0xF1), 1);
    EXPECT_EQ(sim.countOf(0xF3), GetParam().dataMessages);
    EXPECT_EQ(sim.countOf(0xF2), 0);
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplugDuringTransfer,
                         testing::Values(ReplugCase { "AtBlockStart", Step::blockStart, 0 },
                                         ReplugCase { "AtData", Step::data, 1 }),
                         [](const testing::TestParamInfo<ReplugCase>& param) { return param.param.name; });

// ------------------------------------------------------------ progress

TEST_F(EngineFixture, ProgressFollowsTheControllerOneMessageBehind)
{
    UpdBuilder builder;
    builder.blockLengths({ 248, 0, 186, 0, 0, 0, 0, 0 }, 0b00000101); // 4 + 3 data messages
    writeUpdateFile(builder);
    sim.setFinishBusyCount(2);
    attachController();
    createEngine();
    goToReady();
    ASSERT_EQ(runTransfer(), Status::UPDATER_COMPLETE);

    // The controller reports the bytes it has of 434 as a percentage: 14, 28,
    // 42, 57 for block 1, then 71, 85, 100 for block 3; then busy at 91 and
    // 92 and done at 100. Before each data message the bar shows the answer
    // to the one before it, through the block boundary; in the finish phase
    // it shows each answer.
    std::vector<double> expected { 0, 0 };
    for (const int percent : { 14, 28, 42, 57, 71, 85, 91, 92, 100 })
        expected.push_back(percent / 100.0);
    EXPECT_EQ(progressWritten(), expected);
    EXPECT_DOUBLE_EQ(engine->getProgress(), 1.0);
}

// ------------------------------------------------------------ quitting, pulling and teardown during a wait

enum class Event { quit, teardown, pull };

struct EventCase
{
    const char* name;
    Event event;
    Step step;
    const char* received; // by the controller, in the end
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class EventDuringAWait : public EngineFixture, public testing::WithParamInterface<EventCase>
{
};

// The controller keeps silent on one step; the event comes while the updater
// waits there, with a data limit far above what any wake may take.
TEST_P(EventDuringAWait, EndsTheWaitAtOnceAndTellsTheControllerWhatIsDue)
{
    const EventCase& c = GetParam();
    constexpr int kLongDataLimitMs = 30000;
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(0);
    sim.setFault(c.step, 0, Fault::noAnswer);
    attachController();
    createEngine({ kFastLimits.replyMs, kLongDataLimitMs, kFastLimits.finishPauseMs });
    goToReady();
    start();
    const std::string waiting = kUpToStep[static_cast<int>(c.step)];
    ASSERT_TRUE(pumpUntil([&] { return receivedSequence(sim) == waiting; }));
    juce::Thread::sleep(50); // the updater is in its wait

    const auto start = juce::Time::getMillisecondCounter();
    switch (c.event)
    {
        case Event::quit:
            engine->quitSequence(); // returns once the update thread has ended
            EXPECT_EQ(quitRequests, 1);
            break;
        case Event::teardown:
            engine.reset();
            break;
        case Event::pull:
            device->unplug();
            pumpUntil([this] { return engine->phase() != UpdateEngine::Phase::transferring; }, kLongDataLimitMs + 5000);
            break;
    }
    const auto elapsed = static_cast<int>(juce::Time::getMillisecondCounter() - start);
    // After the wake the updater waits at most one reply limit, for the
    // finish message's answer.
    EXPECT_LT(elapsed, 5000);

    // The thread has ended and its outcome is the screen's.
    if (engine != nullptr)
    {
        EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_FAILED));
        EXPECT_EQ(engine->phase(), UpdateEngine::Phase::afterTransfer);
    }
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(receivedSequence(sim), c.received); // and nothing after
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventDuringAWait,
    testing::Values(EventCase { "QuitAtTable", Event::quit, Step::blockTable, "T" },
                    EventCase { "QuitAtStart", Event::quit, Step::blockStart, "T S2 F" },
                    EventCase { "QuitAtData", Event::quit, Step::data, "T S2 D2 F" },
                    EventCase { "TeardownAtTable", Event::teardown, Step::blockTable, "T" },
                    EventCase { "TeardownAtStart", Event::teardown, Step::blockStart, "T S2 F" },
                    EventCase { "TeardownAtData", Event::teardown, Step::data, "T S2 D2 F" },
                    EventCase { "PullAtData", Event::pull, Step::data, "T S2 D2" }),
    [](const testing::TestParamInfo<EventCase>& param) { return param.param.name; });

// ------------------------------------------------------------ the controller alone sets the pace

// Waits without running the message loop, as while the message thread is
// held up (a terminal that takes no output, a stalled display).
bool waitWithoutMessageLoop(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}

const char* const kWholeTwoBlocks = "T S2 D2 D2 S4 D4 F F F";

// The message thread runs no loop from Start until the controller has had
// its last finish message: its answers reach the update thread all the same.
TEST_F(EngineFixture, ABusyMessageThreadNeitherPausesNorFailsTheTransfer)
{
    hid.setInputDelivery(FakeHidPlatform::InputDelivery::ownThread);
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(2);
    attachController();
    createEngine();
    goToReady();
    start();

    EXPECT_TRUE(waitWithoutMessageLoop([&] { return engine->phase() == UpdateEngine::Phase::transferring
                                                    && sim.countOf(0xF2) == 3 && device->waitUntilIdle(); }))
        << receivedSequence(sim);
    EXPECT_TRUE(waitWithoutMessageLoop([&] { return ! UpdateEngineSeam::updateThreadRunning(*engine); }));
    EXPECT_EQ(receivedSequence(sim), kWholeTwoBlocks);
    EXPECT_EQ(device->outOfStepReports(), 0);
    EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_COMPLETE)) << receivedSequence(sim);
}

// Every answer has reached the node, but nothing has read it by the time
// the limit passes (the whole program was stopped, SIGSTOP, while the
// controller answered): the answer waiting there counts.
TEST_F(EngineFixture, AnAnswerWaitingUnreadWhenTheLimitPassesIsTaken)
{
    hid.setInputDelivery(FakeHidPlatform::InputDelivery::held);
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(2);
    attachController();
    createEngine({ 50, 50, 1 });
    goToReady();

    EXPECT_EQ(runTransfer(), Status::UPDATER_COMPLETE)
        << "step " << static_cast<int>(engine->getFailure().step) << ", cause "
        << static_cast<int>(engine->getFailure().cause);
    EXPECT_EQ(receivedSequence(sim), kWholeTwoBlocks);
    EXPECT_EQ(hid.heldReports(), 0);
}

// A quit while the controller has not answered a data message: the finish
// message's answers come in while the message thread waits for the update
// thread, busy repeats included, with a limit far beyond any wait that could
// pass for an answer. A controller that answers the data message after all,
// once the finish message is on its way, is heard out: that answer is not the
// finish's.
class QuitDuringAWait : public EngineFixture, public testing::WithParamInterface<bool>
{
};

TEST_P(QuitDuringAWait, ReadsTheFinishAnswersAndTheirBusyRepeats)
{
    const bool dataAnsweredLate = GetParam();
    hid.setInputDelivery(FakeHidPlatform::InputDelivery::ownThread);
    constexpr int kLongLimitMs = 600000;
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(2);
    if (dataAnsweredLate)
        sim.delayAnswer(Step::data, 0, 200);
    else
        sim.setFault(Step::data, 0, Fault::noAnswer);
    attachController();
    createEngine({ kLongLimitMs, kLongLimitMs, kFastLimits.finishPauseMs });
    goToReady();
    start();
    ASSERT_TRUE(pumpUntil([&] { return receivedSequence(sim) == "T S2 D2"; }));

    engine->quitSequence(); // returns once the update thread has ended

    EXPECT_EQ(receivedSequence(sim), "T S2 D2 F F F");
    EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_FAILED));
    EXPECT_EQ(engine->getFailure().step, UpdateEngine::Failure::Step::data);
    EXPECT_EQ(engine->getFailure().cause, UpdateEngine::Failure::Cause::stopped);
    EXPECT_EQ(quitRequests, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitDuringAWait, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "DataAnsweredLate" : "DataNeverAnswered";
                         });

// ------------------------------------------------------------ no sleep or shutdown mid-transfer

// The computer is kept awake exactly while the controller is written: from
// just before the block table to the end of the finish phase, however the
// transfer ends.
enum class AwakeEnd { complete, tableRefused, dataRefused, pulled, silentFinish, quit, fileChanged };

struct AwakeCase
{
    const char* name;
    AwakeEnd end;
    const char* releasedAfter; // what the controller had received when the hold ended; null: never held
};

void PrintTo(const AwakeCase& c, std::ostream* os) { *os << c.name; }

class KeptAwake : public EngineFixture, public testing::WithParamInterface<AwakeCase>
{
protected:
    // Ends the hold when the last owner lets it go.
    struct Hold
    {
        explicit Hold(std::function<void()> onRelease) : released(std::move(onRelease)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { released(); }
        std::function<void()> released;
    };

    mutable std::mutex m_mutex;
    int m_holds = 0;
    int m_releases = 0;
    std::string m_heldAfter;
    std::string m_releasedAfter;
};

TEST_P(KeptAwake, FromTheBlockTableToTheEndOfTheFinishPhase)
{
    const AwakeCase& c = GetParam();
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(0);
    switch (c.end)
    {
        case AwakeEnd::tableRefused: sim.setAnswerCode(Step::blockTable, 0, 0xEE); break;
        case AwakeEnd::dataRefused: sim.setAnswerCode(Step::data, 0, 0xEE); break;
        case AwakeEnd::pulled: sim.setFault(Step::data, 0, Fault::removal); break;
        case AwakeEnd::silentFinish: sim.setFault(Step::finish, 0, Fault::noAnswer); break;
        case AwakeEnd::quit: sim.setFault(Step::data, 0, Fault::noAnswer); break;
        case AwakeEnd::complete:
        case AwakeEnd::fileChanged: break;
    }
    attachController();
    keepAwake = [this] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_holds;
        m_heldAfter = receivedSequence(sim);
        return std::make_shared<Hold>([this] {
            const std::lock_guard<std::mutex> released(m_mutex);
            ++m_releases;
            m_releasedAfter = receivedSequence(sim);
        });
    };
    createEngine({ kFastLimits.replyMs, 30000, kFastLimits.finishPauseMs });
    goToReady();
    if (c.end == AwakeEnd::fileChanged)
        folder.getChildFile(UpdateFile::kFileName).deleteFile();

    start();
    if (c.end == AwakeEnd::quit)
    {
        ASSERT_TRUE(pumpUntil([&] { return receivedSequence(sim) == "T S2 D2"; }));
        engine->quitSequence(); // returns once the update thread has ended
    }
    EXPECT_TRUE(pumpUntil([this] { return engine->phase() != UpdateEngine::Phase::transferring; }, 20000));

    const std::lock_guard<std::mutex> lock(m_mutex);
    if (c.releasedAfter == nullptr)
    {
        EXPECT_EQ(m_holds, 0) << "held although nothing was sent";
        return;
    }
    EXPECT_EQ(m_holds, 1);
    EXPECT_EQ(m_heldAfter, "") << "taken only after the controller was told to expect an update";
    EXPECT_EQ(m_releases, 1) << "still held after the transfer ended";
    EXPECT_EQ(m_releasedAfter, c.releasedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptAwake,
    testing::Values(AwakeCase { "Complete", AwakeEnd::complete, "T S2 D2 D2 S4 D4 F" },
                    AwakeCase { "TableRefused", AwakeEnd::tableRefused, "T" },
                    AwakeCase { "DataRefused", AwakeEnd::dataRefused, "T S2 D2 F" },
                    AwakeCase { "Pulled", AwakeEnd::pulled, "T S2 D2" },
                    AwakeCase { "SilentFinish", AwakeEnd::silentFinish, "T S2 D2 D2 S4 D4 F" },
                    AwakeCase { "Quit", AwakeEnd::quit, "T S2 D2 F" },
                    AwakeCase { "FileChangedBeforeStart", AwakeEnd::fileChanged, nullptr }),
    [](const testing::TestParamInfo<AwakeCase>& param) { return param.param.name; });

// ------------------------------------------------------------ the close request during a transfer

// The controller counts as written from Start until the outcome, so that the
// window refuses the close request; every block still reaches it.
TEST_F(EngineFixture, CloseRequestDuringTheTransferLetsItRunToTheEnd)
{
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(1);
    attachController();
    // The update thread waits between blocks 2 and 4 until the close request
    // has been made.
    std::atomic<int> readsOf4 { 0 };
    std::atomic<bool> atBlock4 { false };
    std::atomic<bool> closeAsked { false };
    readingBlock = [&](int block) {
        if (block != 4 || ++readsOf4 != 2)
            return;
        atBlock4 = true;
        while (! closeAsked)
            juce::Thread::sleep(1);
    };
    createEngine();
    goToReady();

    start();
    EXPECT_TRUE(pumpUntil([&] { return atBlock4 && engine->getStatus() == Status::UPDATER_UPDATING; }));
    EXPECT_EQ(engine->phase(), UpdateEngine::Phase::transferring);
    closeAsked = true; // also when the line above failed: the thread must not wait for ever

    EXPECT_TRUE(pumpUntil([this] { return engine->phase() != UpdateEngine::Phase::transferring; }));
    EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_COMPLETE));
    EXPECT_EQ(receivedSequence(sim), "T S2 D2 D2 S4 D4 F F");
    EXPECT_EQ(quitRequests, 0);
    EXPECT_EQ(engine->phase(), UpdateEngine::Phase::afterTransfer);
}

// ------------------------------------------------------------ nothing waited for that was not sent

// A report that never reached the controller (it was pulled, or the write
// failed) has no answer coming: the step fails at once, and so does a finish
// message that cannot go out either. The limits are far above the test's
// patience, so a wait for such a report shows as a status that never comes.
struct UnsentCase
{
    const char* name;
    Step pulledAt;          // the controller is pulled instead of answering here,
    int refusedCommand;     // unless the first write of this command fails instead
    const char* received;
};

void PrintTo(const UnsentCase& c, std::ostream* os) { *os << c.name; }

class UnsentReport : public EngineFixture, public testing::WithParamInterface<UnsentCase>
{
};

TEST_P(UnsentReport, FailsTheStepWithoutWaiting)
{
    const UnsentCase& c = GetParam();
    constexpr int kLongLimitMs = 120000;
    constexpr int kPatienceMs = 20000;
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(0);
    attachController();
    if (c.refusedCommand != 0)
    {
        auto refused = std::make_shared<bool>(false);
        device->setWriteRefused([refused, command = c.refusedCommand](const SimController::Report& report) {
            if (*refused || report[0] != command)
                return false;
            return *refused = true;
        });
    }
    else
        sim.setFault(c.pulledAt, 0, Fault::removal);
    createEngine({ kLongLimitMs, kLongLimitMs, 1 });
    goToReady();

    start();
    EXPECT_TRUE(pumpUntil([this] { return engine->phase() != UpdateEngine::Phase::transferring; }, kPatienceMs))
        << "the updater waited for an answer to a report that never went out";
    EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_FAILED));
    EXPECT_EQ(receivedSequence(sim), c.received);
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

// The cable pulled as a report goes out: the write fails before the removal
// reaches the message thread, which runs no loop meanwhile. The failure is the
// removal's, as the transport tells when asked, not a report that could not
// be sent to a controller that is there.
TEST_F(EngineFixture, AWriteThatFailsBecauseTheCableWasPulledIsTheRemoval)
{
    hid.setInputDelivery(FakeHidPlatform::InputDelivery::ownThread);
    writeUpdateFile(twoBlocks());
    attachController();
    device->setWriteRefused([this, pulled = std::make_shared<bool>(false)](const SimController::Report& report) {
        if (*pulled || report[0] != 0xF3)
            return false;
        *pulled = true;
        device->unplugFromTheWrite();
        return true;
    });
    createEngine();
    goToReady();
    start();

    EXPECT_TRUE(waitWithoutMessageLoop([&] { return ! UpdateEngineSeam::updateThreadRunning(*engine); }));
    EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_FAILED));
    EXPECT_EQ(static_cast<int>(engine->getFailure().cause),
              static_cast<int>(UpdateEngine::Failure::Cause::controllerChanged));
    EXPECT_EQ(receivedSequence(sim), "T S2");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsentReport,
    testing::Values(UnsentCase { "PulledAtBlockStart", Step::blockStart, 0, "T S2" },
                    UnsentCase { "PulledAtData", Step::data, 0, "T S2 D2" },
                    UnsentCase { "PulledAtLastData", Step::lastData, 0, "T S2 D2 D2" },
                    UnsentCase { "WriteFailsAtTable", Step::blockTable, 0xF0, "" },
                    UnsentCase { "WriteFailsAtBlockStart", Step::blockStart, 0xF1, "T F" },
                    UnsentCase { "WriteFailsAtData", Step::data, 0xF3, "T S2 F" },
                    UnsentCase { "WriteFailsAtFinish", Step::finish, 0xF2, "T S2 D2 D2 S4 D4" }),
    [](const testing::TestParamInfo<UnsentCase>& param) { return param.param.name; });

// ------------------------------------------------------------ the file changes after start-up

namespace
{
// In place: the file's own bytes change, or it is cut short. Replaced: the
// path now names something else (a new file, a pipe nobody writes to) or
// nothing.
enum class FileChange { byteInBlock2, cutShortInsideBlock2, removed, replacedByAnotherFile, replacedByAPipe };
enum class When { beforeStart, duringTransfer };

struct ChangedFileCase
{
    const char* name;
    FileChange change;
    When when;
    const char* received; // by the controller, in the end
    bool updated;
};

// Blocks 1 (62 bytes, one data message), 2 and 3 are flagged.
constexpr std::array<std::uint32_t, 8> kThreeBlocks { 62, 130, 40, 0, 0, 0, 0, 0 };
constexpr std::size_t kBlock2Data = 72 + 62 + 38;

void change(FileChange change, const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    switch (change)
    {
        case FileChange::byteInBlock2:
        {
            const int fd = ::open(path.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            const unsigned char changed = 0x5A;
            EXPECT_EQ(::pwrite(fd, &changed, 1, kBlock2Data + 100), 1);
            ::close(fd);
            return;
        }
        case FileChange::cutShortInsideBlock2: ASSERT_EQ(::truncate(path.c_str(), kBlock2Data + 50), 0); return;
        case FileChange::removed: ASSERT_TRUE(file.deleteFile()); return;
        case FileChange::replacedByAnotherFile:
        {
            // Another valid file, of other bytes.
            UpdBuilder other;
            other.blockLengths(kThreeBlocks, 0b00000111);
            for (int block = 0; block < 3; ++block)
                other.block(block, std::vector<std::uint8_t>(kThreeBlocks[static_cast<size_t>(block)], 0x33));
            const auto bytes = other.build();
            ASSERT_TRUE(file.getSiblingFile("other").replaceWithData(bytes.data(), bytes.size()));
            ASSERT_TRUE(file.getSiblingFile("other").moveFileTo(file));
            return;
        }
        case FileChange::replacedByAPipe:
            ASSERT_TRUE(file.deleteFile());
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            return;
    }
}

void PrintTo(const ChangedFileCase& c, std::ostream* os) { *os << c.name; }
}

class ChangedUpdateFile : public EngineFixture, public testing::WithParamInterface<ChangedFileCase>
{
};

// The file is opened once, at Start, and read from that descriptor to the
// end. Before the block table goes out every flagged block is read again: a
// file that no longer matches (or cannot be opened as a file) tells the
// controller nothing at all. During the transfer each block is checked again
// just before it is sent: bytes changed in place stop the transfer there
// (the blocks before it went out whole, it gets no start message and no
// data, and the controller is told to finish); a path that names something
// else by now changes nothing, and never makes the updater wait.
TEST_P(ChangedUpdateFile, NothingUnvalidatedIsSent)
{
    const ChangedFileCase& c = GetParam();
    UpdBuilder builder;
    builder.blockLengths(kThreeBlocks, 0b00000111);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(0);
    attachController();
    const juce::File file = folder.getChildFile(UpdateFile::kFileName);
    std::atomic<int> readsOfBlock2 { 0 };
    if (c.when == When::duringTransfer)
        readingBlock = [&](int block) {
            if (block == 2 && ++readsOfBlock2 == 2) // the first read is the check before the table
                change(c.change, file);
        };
    createEngine();
    goToReady();

    if (c.when == When::beforeStart)
        change(c.change, file);
    ASSERT_EQ(runTransfer(), c.updated ? Status::UPDATER_COMPLETE : Status::UPDATER_FAILED);

    EXPECT_EQ(receivedSequence(sim), c.received);
    for (int block = 1; c.updated && block <= 3; ++block)
        EXPECT_EQ(sim.reassembled(block), builder.at(block - 1).data) << "block " << block;
    if (c.when == When::duringTransfer)
        EXPECT_EQ(sim.reassembled(1), builder.at(0).data);
}

constexpr const char* kThreeBlocksSent = "T S1 D1 S2 D2 D2 D2 S3 D3 F";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedUpdateFile,
    testing::Values(
        ChangedFileCase { "ByteChangedInBlock2_BeforeStart", FileChange::byteInBlock2, When::beforeStart, "", false },
        ChangedFileCase { "CutShortInsideBlock2_BeforeStart", FileChange::cutShortInsideBlock2, When::beforeStart,
                          "", false },
        ChangedFileCase { "Removed_BeforeStart", FileChange::removed, When::beforeStart, "", false },
        ChangedFileCase { "ReplacedByAPipe_BeforeStart", FileChange::replacedByAPipe, When::beforeStart, "", false },
        ChangedFileCase { "ByteChangedInBlock2_DuringTransfer", FileChange::byteInBlock2, When::duringTransfer,
                          "T S1 D1 F", false },
        ChangedFileCase { "CutShortInsideBlock2_DuringTransfer", FileChange::cutShortInsideBlock2,
                          When::duringTransfer, "T S1 D1 F", false },
        ChangedFileCase { "Removed_DuringTransfer", FileChange::removed, When::duringTransfer, kThreeBlocksSent,
                          true },
        ChangedFileCase { "ReplacedByAnotherFile_DuringTransfer", FileChange::replacedByAnotherFile,
                          When::duringTransfer, kThreeBlocksSent, true },
        ChangedFileCase { "ReplacedByAPipe_DuringTransfer", FileChange::replacedByAPipe, When::duringTransfer,
                          kThreeBlocksSent, true }),
    [](const testing::TestParamInfo<ChangedFileCase>& param) { return param.param.name; });

// ------------------------------------------------------------ news between two steps

namespace
{
// Where the update thread is when the news comes: checking block 2 before
// the block table, reading block 4 before its start message, between the
// two data messages of block 2, or in the pause after the first finish
// message was answered "busy".
enum class Gap { beforeTable, blockRead, betweenData, finishPause };
enum class News { removal, replug, quit, teardown };

const char* const kGapNames[] = { "BeforeTable", "BlockRead", "BetweenData", "FinishPause" };
const char* const kNewsNames[] = { "Removal", "Replug", "Quit", "Teardown" };

// Progress is written before each data message and after each finish
// answer: the third value comes right before block 2's second data message,
// the fifth right after the first finish answer (0 at the start, then before
// D2, D2, D4).
constexpr int kProgressBeforeSecondData = 2;
constexpr int kProgressAfterFirstFinish = 4;

bool finishOwed(Gap gap, News news);

struct GapCase
{
    Gap gap;
    News news;
    std::string received; // by the controller, in the end
};

// What has gone out when the news comes, and what may follow: a removed or
// replaced controller hears nothing more; after a quit the step due next is
// not sent, and only the finish message that a failure owes the controller
// still goes out.
std::vector<GapCase> everyGapAndNews()
{
    const char* const sentBefore[] = { "", "T S2 D2 D2", "T S2 D2", "T S2 D2 D2 S4 D4 F" };
    std::vector<GapCase> cases;
    for (int g = 0; g < 4; ++g)
        for (int n = 0; n < 4; ++n)
        {
            const auto gap = static_cast<Gap>(g);
            const auto news = static_cast<News>(n);
            cases.push_back({ gap, news, std::string(sentBefore[g]) + (finishOwed(gap, news) ? " F" : "") });
        }
    return cases;
}

bool finishOwed(Gap gap, News news)
{
    return (news == News::quit || news == News::teardown) && (gap == Gap::blockRead || gap == Gap::betweenData);
}

void PrintTo(const GapCase& c, std::ostream* os)
{
    *os << kNewsNames[static_cast<int>(c.news)] << " at " << kGapNames[static_cast<int>(c.gap)];
}

// Polls on the update thread, which the message loop does not serve.
bool waitOnThisThread(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}
}

// Holds the update thread in one gap between two steps and runs `act` there.
class BetweenStepsFixture : public EngineFixture
{
protected:
    void atGap(Gap gap, std::function<void()> act)
    {
        auto once = [this, act = std::move(act)] {
            if (! m_acted.exchange(true))
                act();
        };
        readingBlock = [this, gap, once](int block) {
            const int read = block == 2 ? ++m_readsOf2 : block == 4 ? ++m_readsOf4 : 0;
            if ((gap == Gap::beforeTable && block == 2 && read == 1) || (gap == Gap::blockRead && block == 4 && read == 2))
                once();
        };
        progressWrittenHook = [this, gap, once](double) {
            const int written = m_progressCount++;
            if ((gap == Gap::betweenData && written == kProgressBeforeSecondData)
                || (gap == Gap::finishPause && written == kProgressAfterFirstFinish))
                once();
        };
    }

    // Runs on the message thread while the update thread waits in its gap,
    // and waits there until the news has been recorded.
    void bring(News news)
    {
        switch (news)
        {
            case News::removal:
                device->unplug();
                EXPECT_TRUE(waitOnThisThread([this] { return hid.pendingDeliveries() == 0; }));
                break;
            case News::replug:
                device->plugLater();
                EXPECT_TRUE(waitOnThisThread([this] { return hid.pendingDeliveries() == 0; }));
                break;
            case News::quit:
                juce::MessageManager::callAsync([this] { engine->quitSequence(); });
                EXPECT_TRUE(waitOnThisThread([] { return juce::Thread::currentThreadShouldExit(); }));
                break;
            case News::teardown:
                juce::MessageManager::callAsync([this] { engine.reset(); });
                EXPECT_TRUE(waitOnThisThread([] { return juce::Thread::currentThreadShouldExit(); }));
                break;
        }
    }

    // Start, then wait until the transfer has ended (or the engine is gone).
    void startAndWaitForTheEnd()
    {
        start();
        EXPECT_TRUE(pumpUntil([this] {
            return engine == nullptr
                || (engine->phase() == UpdateEngine::Phase::afterTransfer);
        }, 30000));
        EXPECT_TRUE(device->waitUntilIdle());
    }

private:
    std::atomic<bool> m_acted { false };
    std::atomic<int> m_readsOf2 { 0 };
    std::atomic<int> m_readsOf4 { 0 };
    std::atomic<int> m_progressCount { 0 };
};

class NewsBetweenSteps : public BetweenStepsFixture, public testing::WithParamInterface<GapCase>
{
};

// A removal, an arrival, a quit or a teardown that comes while the update
// thread is between two steps fails the step due next before it is sent.
TEST_P(NewsBetweenSteps, FailsTheNextStepUnsent)
{
    const GapCase& c = GetParam();
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(1);
    attachController();
    std::atomic<juce::uint32> broughtAt { 0 };
    atGap(c.gap, [&] {
        broughtAt = juce::Time::getMillisecondCounter();
        bring(c.news);
    });
    createEngine();
    goToReady();

    startAndWaitForTheEnd();
    const auto elapsed = static_cast<int>(juce::Time::getMillisecondCounter() - broughtAt.load());

    ASSERT_NE(broughtAt.load(), 0u) << "the update thread never reached the gap";
    EXPECT_EQ(receivedSequence(sim), c.received);
    if (engine != nullptr)
    {
        EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_FAILED));
        EXPECT_EQ(quitRequests, c.news == News::quit ? 1 : 0);
    }
    // A quit among the blocks still sends the finish message, whose answer
    // cannot come while the message thread waits for the update thread: it
    // waits out its limit. After a removal or an arrival nothing is sent and
    // nothing waited for.
    const bool finishSent = c.news == News::quit || c.news == News::teardown;
    if (finishSent && (c.gap == Gap::blockRead || c.gap == Gap::betweenData))
    {
        EXPECT_GE(elapsed, kFastLimits.replyMs - 5);
    }
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewsBetweenSteps, testing::ValuesIn(everyGapAndNews()),
                         [](const testing::TestParamInfo<GapCase>& param) {
                             return std::string(kNewsNames[static_cast<int>(param.param.news)]) + "_"
                                  + kGapNames[static_cast<int>(param.param.gap)];
                         });

// A controller that sends a second report after its answer, unasked, while
// the update thread is between two steps: the updater drops it (no message
// was waiting for an answer) and the next message waits for its own answer.
struct UnaskedCase
{
    const char* name;
    Gap gap;
    std::uint8_t code;
};

void PrintTo(const UnaskedCase& c, std::ostream* os) { *os << c.name; }

class UnaskedReport : public BetweenStepsFixture, public testing::WithParamInterface<UnaskedCase>
{
};

TEST_P(UnaskedReport, IsDroppedAndTheExchangeStaysInStep)
{
    const UnaskedCase& c = GetParam();
    writeUpdateFile(twoBlocks());
    sim.setFinishBusyCount(2);
    // The message after the gap is answered late: one that went out without
    // waiting for it would reach the controller while it is still busy.
    if (c.gap == Gap::blockRead)
        sim.delayAnswer(Step::blockStart, 1, 50);
    else
        sim.delayAnswer(Step::finish, 1, 50);
    attachController();
    atGap(c.gap, [&] {
        device->sendUnasked({ c.code, 50 });
        EXPECT_TRUE(waitOnThisThread([this] { return hid.pendingDeliveries() == 0; }));
    });
    createEngine();
    goToReady();

    startAndWaitForTheEnd();

    EXPECT_EQ(engine->getStatus(), Status::UPDATER_COMPLETE);
    EXPECT_EQ(receivedSequence(sim), "T S2 D2 D2 S4 D4 F F F");
    EXPECT_EQ(device->outOfStepReports(), 0);
    EXPECT_DOUBLE_EQ(engine->getProgress(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnaskedReport,
                         testing::Values(UnaskedCase { "BusyAgainInFinishPause", Gap::finishPause, 0xF7 },
                                         UnaskedCase { "DoneInFinishPause", Gap::finishPause, 0xFC },
                                         UnaskedCase { "BlockDoneAgainWhileBlockIsRead", Gap::blockRead, 0xFE },
                                         UnaskedCase { "SendDataWhileBlockIsRead", Gap::blockRead, 0xF9 }),
                         [](const testing::TestParamInfo<UnaskedCase>& param) { return param.param.name; });

// The controller, busy, gets each following finish message no sooner than
// the pause after its answer, and not much later either.
TEST_F(EngineFixture, ControllerSeesThePauseBetweenFinishMessages)
{
    constexpr int kPauseMs = 200;
    UpdBuilder builder;
    builder.blockLengths({ 62, 0, 0, 0, 0, 0, 0, 0 }, 0x01);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(3);
    attachController();
    // Reply limits well above the bound below: a pause that waited one of
    // them would show.
    createEngine({ 5000, 5000, kPauseMs });
    goToReady();
    ASSERT_EQ(runTransfer(), Status::UPDATER_COMPLETE);

    const auto reports = sim.received();
    const auto receivedAt = sim.receivedAt();
    const auto answeredAt = sim.answerSentAt();
    std::vector<size_t> finishes;
    for (size_t i = 0; i < reports.size(); ++i)
        if (reports[i][0] == 0xF2)
            finishes.push_back(i);
    ASSERT_EQ(finishes.size(), 4u);
    for (size_t k = 1; k < finishes.size(); ++k)
    {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(receivedAt[finishes[k]]
                                                                               - answeredAt[finishes[k - 1]]);
        EXPECT_GE(gap.count(), kPauseMs - 1) << "finish message " << k + 1;
        EXPECT_LT(gap.count(), kPauseMs + 2000) << "finish message " << k + 1;
    }
}

// ------------------------------------------------------------ status machine

TEST_F(EngineFixture, LanguageScreenIgnoresDeviceEventsAndOkReadsPresence)
{
    writeUpdateFile(UpdBuilder {});
    createEngine();
    attachController(0x0123);
    device->plugLater();
    hid.deliverAll();
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_SELECT_LANGUAGE);

    engine->showControllerState();
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_READY);
    EXPECT_EQ(engine->getDeviceVersion(), 123);
}

TEST_F(EngineFixture, PlugAndPullMoveBetweenNoDeviceAndReady)
{
    writeUpdateFile(UpdBuilder {});
    createEngine();
    engine->showControllerState();
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_NO_DEVICE);
    EXPECT_EQ(engine->getDeviceVersion(), -1);

    const auto controller = hid.plug(0x100, kHidVendorId, HidDeviceType[1], 0x00AB);
    ASSERT_TRUE(pumpUntilStatus(Status::UPDATER_READY));
    EXPECT_EQ(engine->getDeviceVersion(), 111);

    hid.unplug(controller);
    ASSERT_TRUE(pumpUntilStatus(Status::UPDATER_NO_DEVICE));
    EXPECT_EQ(engine->getDeviceVersion(), -1);
}

TEST_F(EngineFixture, FinalStatusesIgnoreDeviceEvents)
{
    writeUpdateFile(UpdBuilder {});
    sim.setFinishBusyCount(0);
    attachController();
    createEngine();
    goToReady();
    ASSERT_EQ(runTransfer(), Status::UPDATER_COMPLETE);

    device.reset();
    const auto other = hid.plug(0x300, kHidVendorId, HidDeviceType[1], 0x0101);
    hid.deliverAll();
    hid.unplug(other);
    hid.deliverAll();
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_COMPLETE);
}

TEST_F(EngineFixture, PostsCoalesceIntoTheLastOne)
{
    writeUpdateFile(UpdBuilder {});
    attachController();
    createEngine();
    goToReady();
    engine->setUpdateStatus(Status::UPDATER_UPDATING);
    engine->setUpdateStatus(false);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_FAILED);
}

TEST_F(EngineFixture, PostsDuringLanguageChoiceAreNeverApplied)
{
    writeUpdateFile(UpdBuilder {});
    createEngine();
    engine->setUpdateStatus(Status::UPDATER_READY);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_SELECT_LANGUAGE);
}

TEST_F(EngineFixture, SecondStartClickStartsNoSecondTransfer)
{
    writeUpdateFile(UpdBuilder {});
    sim.setFinishBusyCount(0);
    attachController();
    createEngine();
    goToReady();
    start();
    start();
    pumpUntil([this] { return engine->phase() == UpdateEngine::Phase::afterTransfer; });
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(sim.countOf(0xF0), 1);
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_COMPLETE);
}

TEST_F(EngineFixture, UpdateThreadThatCannotStartEndsFailed)
{
    writeUpdateFile(UpdBuilder {});
    attachController();
    startUpdateThread = [](juce::Thread&) { return false; };
    createEngine();
    goToReady();

    start();
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_FAILED);
    EXPECT_EQ(engine->phase(), UpdateEngine::Phase::afterTransfer);
    EXPECT_EQ(sim.receivedCount(), 0);
}

TEST_F(EngineFixture, AnswerBeforeUpdatingIsAppliedStillWakesTheThread)
{
    writeUpdateFile(UpdBuilder {});
    sim.setFinishBusyCount(0);
    attachController();
    createEngine({ 2000, 2000, 1 });
    goToReady();

    start();
    // The thread has posted UPDATER_UPDATING and sent the block table; the
    // message thread has not applied the status when the answer comes in.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (sim.receivedCount() == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(1);
    UpdateEngineSeam::dropPostedStatus(*engine);
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_READY);

    pumpUntil([this] { return engine->phase() == UpdateEngine::Phase::afterTransfer; });
    EXPECT_EQ(engine->getStatus(), Status::UPDATER_COMPLETE);
    EXPECT_GT(sim.countOf(0xF1), 0);
}

// ------------------------------------------------------------ the update file at start-up

TEST_F(EngineFixture, ValidFileIsTakenFromTheGivenFolderOnly)
{
    UpdBuilder builder;
    builder.version(1);
    writeUpdateFile(builder);
    createEngine();
    EXPECT_EQ(engine->getFileValid(), 1);
    EXPECT_EQ(engine->getFileVersion(), 1);
    EXPECT_EQ(engine->getTotalDataLength(),
              static_cast<int>(builder.build().size()) - static_cast<int>(UpdateFile::kOverhead));

    const juce::File elsewhere = folder.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    engine.reset();
    UpdateEngine::Environment environment;
    environment.updateFolder = elsewhere;
    environment.requestQuit = [] {};
    engine = std::make_unique<UpdateEngine>(std::move(environment));
    EXPECT_EQ(engine->getFileValid(), 0);
    EXPECT_EQ(engine->getTotalDataLength(), 0);
}
