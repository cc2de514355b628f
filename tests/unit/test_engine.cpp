#include "EngineFixture.h"

#include <cstdlib>
#include <numeric>
#include <string>
#include <utility>

namespace
{
using Status = MainComponent::UpdaterStatus_t;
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
    createComponent();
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
    EXPECT_DOUBLE_EQ(component->getProgress(), 1.0);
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
    createComponent();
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
    builder.block(1, UpdBuilder::pattern(1, 0x1000005), false); // announced with its low 24 bits
    builder.block(2, UpdBuilder::pattern(2, 7), true);
    writeUpdateFile(builder);
    sim.setFault(Step::blockTable, 0, Fault::wrongCode);
    attachController();
    createComponent();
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
    EXPECT_EQ(table[8 + 6], 0x05); // block 2: 0x1000005 announced as 0x000005
    EXPECT_EQ(table[10 + 6], 0x00);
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
    // to finish, unless it is gone or the failure was the finish itself.
    std::string words = kUpToStep[static_cast<int>(c.step)];
    const bool finishDue = c.step != Step::blockTable && c.step != Step::finish;
    if (finishDue && c.answer.fault != Fault::removal)
        words += " F";
    return { words, Status::UPDATER_FAILED };
}
}

class AnswerTable : public EngineFixture, public testing::WithParamInterface<AnswerCase>
{
};

TEST_P(AnswerTable, EveryStepTakesEveryAnswerAsTheProtocolSays)
{
    const AnswerCase& c = GetParam();
    UpdBuilder builder;
    builder.blockLengths(kTwoBlocks, kBlocks2And4);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(0);
    if (c.answer.code != -1)
        sim.setAnswerCode(c.step, 0, static_cast<std::uint8_t>(c.answer.code));
    if (c.answer.fault != Fault::none)
        sim.setFault(c.step, 0, c.answer.fault);
    if (c.answer.late)
        sim.delayAnswer(c.step, 0, kLateMs);
    attachController();
    createComponent();
    goToReady();

    const auto [words, status] = expectedEnd(c);
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_EQ(runTransfer(), status);
    // An answer or a wake ends each wait at once: only silence and lateness
    // may cost as long as a data limit.
    if (c.answer.fault != Fault::noAnswer && ! c.answer.late)
    {
        EXPECT_LT(static_cast<int>(juce::Time::getMillisecondCounter() - start), kFastLimits.dataReplyMs);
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
    const MainComponent::TimeLimits defaults;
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

class ReplugDuringTransfer : public EngineFixture, public testing::WithParamInterface<ReplugCase>
{
};

TEST_P(ReplugDuringTransfer, FailsAndSendsNoFurtherBlock)
{
    UpdBuilder builder;
    builder.blockLengths(kTwoBlocks, kBlocks2And4);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(0);
    sim.setFault(GetParam().step, 0, Fault::rearrival);
    attachController();
    createComponent();
    goToReady();

    EXPECT_EQ(runTransfer(), Status::UPDATER_FAILED);
    // Whether the finish message reaches the controller plugged in again
    // depends on when its arrival lands; no block after the failing one is
    // ever started.
    EXPECT_EQ(sim.countOf(0xF1), 1);
    EXPECT_EQ(sim.countOf(0xF3), GetParam().dataMessages);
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
    createComponent();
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
    EXPECT_DOUBLE_EQ(component->getProgress(), 1.0);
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

class EventDuringAWait : public EngineFixture, public testing::WithParamInterface<EventCase>
{
};

// The controller keeps silent on one step; the event comes while the updater
// waits there, with a data limit far above what any wake may take.
TEST_P(EventDuringAWait, EndsTheWaitAtOnceAndTellsTheControllerWhatIsDue)
{
    const EventCase& c = GetParam();
    constexpr int kLongDataLimitMs = 30000;
    UpdBuilder builder;
    builder.blockLengths(kTwoBlocks, kBlocks2And4);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(0);
    sim.setFault(c.step, 0, Fault::noAnswer);
    attachController();
    createComponent({ kFastLimits.replyMs, kLongDataLimitMs, kFastLimits.finishPauseMs });
    goToReady();
    clickOk();
    const std::string waiting = kUpToStep[static_cast<int>(c.step)];
    ASSERT_TRUE(pumpUntil([&] { return receivedSequence(sim) == waiting; }));
    juce::Thread::sleep(50); // the updater is in its wait

    const auto start = juce::Time::getMillisecondCounter();
    switch (c.event)
    {
        case Event::quit:
            clickCancel(); // returns once the update thread has ended
            EXPECT_EQ(quitRequests, 1);
            break;
        case Event::teardown:
            component.reset();
            break;
        case Event::pull:
            device->unplug();
            pumpUntil([this] { return ! component->isTransferRunning(); }, kLongDataLimitMs + 5000);
            break;
    }
    const auto elapsed = static_cast<int>(juce::Time::getMillisecondCounter() - start);
    // After the wake the updater waits at most one reply limit, for the
    // finish message's answer.
    EXPECT_LT(elapsed, 5000);

    if (component != nullptr)
    {
        EXPECT_FALSE(component->isTransferRunning());
        EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_FAILED));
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

// ------------------------------------------------------------ the file changes after start-up

struct ChangedFileCase
{
    const char* name;
    void (*change)(UpdBuilder&, juce::File);
};

class ChangedUpdateFile : public EngineFixture, public testing::WithParamInterface<ChangedFileCase>
{
};

TEST_P(ChangedUpdateFile, NothingUnvalidatedIsSent)
{
    UpdBuilder builder;
    builder.blockLengths({ 62, 130, 40, 0, 0, 0, 0, 0 }, 0b00000111);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(0);
    attachController();
    createComponent();
    goToReady();

    GetParam().change(builder, folder.getChildFile(UpdateFile::kFileName));
    ASSERT_EQ(runTransfer(), Status::UPDATER_FAILED);

    // Block 1 was still intact and went out whole; block 2 no longer matched
    // its checksum: it got no start message and no data, and the controller
    // was told to finish.
    EXPECT_EQ(sim.reassembled(1), builder.at(0).data);
    EXPECT_TRUE(sim.reassembled(2).empty());
    EXPECT_EQ(sim.countOf(0xF1), 1);
    EXPECT_TRUE(sim.finishReceived());
    for (const auto& report : sim.received())
    {
        if (report[0] == 0xF3)
        {
            EXPECT_EQ(report[1], 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedUpdateFile,
    testing::Values(
        ChangedFileCase { "ByteChangedInBlock2",
                          [](UpdBuilder& b, juce::File file) {
                              auto bytes = b.build();
                              bytes[72 + 62 + 38 + 100] ^= 0x5A;
                              file.replaceWithData(bytes.data(), bytes.size());
                          } },
        ChangedFileCase { "CutShortInsideBlock2",
                          [](UpdBuilder& b, juce::File file) {
                              auto bytes = b.build();
                              bytes.resize(72 + 62 + 38 + 50);
                              file.replaceWithData(bytes.data(), bytes.size());
                          } }),
    [](const testing::TestParamInfo<ChangedFileCase>& param) { return param.param.name; });

TEST_F(EngineFixture, DeletedFileFailsAfterTheBlockTable)
{
    writeUpdateFile(UpdBuilder {});
    attachController();
    createComponent();
    goToReady();
    folder.getChildFile(UpdateFile::kFileName).deleteFile();
    ASSERT_EQ(runTransfer(), Status::UPDATER_FAILED);
    EXPECT_EQ(sim.countOf(0xF1), 0);
    EXPECT_EQ(sim.countOf(0xF3), 0);
    EXPECT_TRUE(sim.finishReceived());
}

// ------------------------------------------------------------ status machine

TEST_F(EngineFixture, LanguageScreenIgnoresDeviceEventsAndOkReadsPresence)
{
    writeUpdateFile(UpdBuilder {});
    createComponent();
    attachController(0x0123);
    device->plugLater();
    hid.deliverAll();
    EXPECT_EQ(component->getStatus(), Status::UPDATER_SELECT_LANGUAGE);

    clickOk();
    EXPECT_EQ(component->getStatus(), Status::UPDATER_READY);
    EXPECT_EQ(component->getDeviceVersion(), 123);
}

TEST_F(EngineFixture, PlugAndPullMoveBetweenNoDeviceAndReady)
{
    writeUpdateFile(UpdBuilder {});
    createComponent();
    clickOk();
    EXPECT_EQ(component->getStatus(), Status::UPDATER_NO_DEVICE);
    EXPECT_EQ(component->getDeviceVersion(), -1);

    const auto controller = hid.plug(0x100, kHidVendorId, HidDeviceType[1], 0x00AB);
    ASSERT_TRUE(pumpUntilStatus(Status::UPDATER_READY));
    EXPECT_EQ(component->getDeviceVersion(), 111);

    hid.unplug(controller);
    ASSERT_TRUE(pumpUntilStatus(Status::UPDATER_NO_DEVICE));
    EXPECT_EQ(component->getDeviceVersion(), -1);
}

TEST_F(EngineFixture, InvalidFileLeavesTheLanguageScreenOnceAndThenStays)
{
    UpdBuilder builder;
    builder.at(2).corruptChecksum = true;
    writeUpdateFile(builder);
    attachController(); // present, but never taken without a valid file
    createComponent();
    EXPECT_EQ(component->getFileValid(), 0);
    EXPECT_EQ(component->getFileVersion(), -1);

    clickOk();
    EXPECT_EQ(component->getStatus(), Status::UPDATER_NO_DEVICE);
    hid.plug(0x200, kHidVendorId, HidDeviceType[1], 0x0101);
    hid.deliverAll();
    component->setUpdateStatus(Status::UPDATER_READY);
    hid.deliverAll();
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(component->getStatus(), Status::UPDATER_NO_DEVICE);

    clickOk(); // hidden on this screen; a click would quit
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(EngineFixture, FinalStatusesIgnoreDeviceEvents)
{
    writeUpdateFile(UpdBuilder {});
    sim.setFinishBusyCount(0);
    attachController();
    createComponent();
    goToReady();
    ASSERT_EQ(runTransfer(), Status::UPDATER_COMPLETE);

    device.reset();
    const auto other = hid.plug(0x300, kHidVendorId, HidDeviceType[1], 0x0101);
    hid.deliverAll();
    hid.unplug(other);
    hid.deliverAll();
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(component->getStatus(), Status::UPDATER_COMPLETE);
}

TEST_F(EngineFixture, PostsCoalesceIntoTheLastOne)
{
    writeUpdateFile(UpdBuilder {});
    attachController();
    createComponent();
    goToReady();
    component->setUpdateStatus(Status::UPDATER_UPDATING);
    component->setUpdateStatus(false);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(component->getStatus(), Status::UPDATER_FAILED);
}

TEST_F(EngineFixture, PostsDuringLanguageChoiceAreNeverApplied)
{
    writeUpdateFile(UpdBuilder {});
    createComponent();
    component->setUpdateStatus(Status::UPDATER_READY);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(component->getStatus(), Status::UPDATER_SELECT_LANGUAGE);
}

TEST_F(EngineFixture, CancelQuitsInEveryStatus)
{
    writeUpdateFile(UpdBuilder {});
    createComponent();
    clickCancel();
    EXPECT_EQ(quitRequests, 1);
    clickOk();
    clickCancel();
    EXPECT_EQ(quitRequests, 2);
    clickOk(); // OK on the no-device screen quits too
    EXPECT_EQ(quitRequests, 3);
}

TEST_F(EngineFixture, SecondStartClickStartsNoSecondTransfer)
{
    writeUpdateFile(UpdBuilder {});
    sim.setFinishBusyCount(0);
    attachController();
    createComponent();
    goToReady();
    clickOk();
    clickOk();
    pumpUntil([this] { return ! component->isTransferRunning() && component->getStatus() >= 4; });
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(sim.countOf(0xF0), 1);
    EXPECT_EQ(component->getStatus(), Status::UPDATER_COMPLETE);
}

TEST_F(EngineFixture, UpdateThreadThatCannotStartEndsFailed)
{
    writeUpdateFile(UpdBuilder {});
    attachController();
    startUpdateThread = [](juce::Thread&) { return false; };
    createComponent();
    goToReady();

    clickOk();
    EXPECT_EQ(component->getStatus(), Status::UPDATER_FAILED);
    EXPECT_FALSE(component->isTransferRunning());
    EXPECT_EQ(sim.receivedCount(), 0);
}

TEST_F(EngineFixture, AnswerBeforeUpdatingIsAppliedStillWakesTheThread)
{
    writeUpdateFile(UpdBuilder {});
    sim.setFinishBusyCount(0);
    attachController();
    createComponent({ 2000, 2000, 1 });
    goToReady();

    clickOk();
    // The thread has posted UPDATER_UPDATING and sent the block table; the
    // message thread has not applied the status when the answer comes in.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (sim.receivedCount() == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep(1);
    component->cancelPendingUpdate();
    EXPECT_EQ(component->getStatus(), Status::UPDATER_READY);

    pumpUntil([this] { return ! component->isTransferRunning() && component->getStatus() >= 4; });
    EXPECT_EQ(component->getStatus(), Status::UPDATER_COMPLETE);
    EXPECT_GT(sim.countOf(0xF1), 0);
}

// ------------------------------------------------------------ the update file at start-up

TEST_F(EngineFixture, ValidFileIsTakenFromTheGivenFolderOnly)
{
    UpdBuilder builder;
    builder.version(1);
    writeUpdateFile(builder);
    createComponent();
    EXPECT_EQ(component->getFileValid(), 1);
    EXPECT_EQ(component->getFileVersion(), 1);
    EXPECT_EQ(component->getTotalDataLength(),
              static_cast<int>(builder.build().size()) - static_cast<int>(UpdateFile::kOverhead));

    const juce::File elsewhere = folder.getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    component.reset();
    MainComponent::Environment environment;
    environment.updateFolder = elsewhere;
    environment.requestQuit = [] {};
    component = std::make_unique<MainComponent>(std::move(environment));
    EXPECT_EQ(component->getFileValid(), 0);
    EXPECT_EQ(component->getTotalDataLength(), 0);
}

TEST(SpecialLocations, ExecutableAndCacheFolder)
{
    const juce::File executable = getSpecialLocation(juce::File::currentExecutableFile);
    EXPECT_TRUE(executable.existsAsFile());
    EXPECT_EQ(executable, getSpecialLocation(juce::File::currentApplicationFile));
    EXPECT_EQ(getExecutableFile(), executable);
    // The real file however this binary was started (through the search
    // path, a link or a relative path), and the same from any folder.
    char* real = ::realpath("/proc/self/exe", nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(executable.getFullPathName(), juce::String::fromUTF8(real));
    std::free(real);
    const juce::File startFolder = getStartFolder();
    const juce::File before = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(juce::File("/").setAsCurrentWorkingDirectory());
    EXPECT_EQ(getExecutableFile(), executable);
    EXPECT_EQ(getStartFolder(), startFolder);
    ASSERT_TRUE(before.setAsCurrentWorkingDirectory());

    const ScratchFolder scratch("qmx-cache");
    ASSERT_TRUE(scratch.isValid());
    const juce::File cacheHome = scratch.getChildFile("cache");
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_CACHE_HOME", cacheHome.getFullPathName().toRawUTF8(), 1);
    const juce::File temp = getSpecialLocation(juce::File::tempDirectory);
    if (previous != nullptr)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");

    EXPECT_EQ(temp, cacheHome.getChildFile(executable.getFileNameWithoutExtension()));
    EXPECT_TRUE(temp.isDirectory());
}

// Where /proc is missing the loader's answer is the path the program was
// started by: a bare name was found through the search path, anything else
// relative is meant from the start folder, and links lead to the real file.
TEST(SpecialLocations, ExecutableFromTheLoadersAnswer)
{
    const ScratchFolder scratch("qmx-loader");
    ASSERT_TRUE(scratch.isValid());
    const juce::File root = scratch.get();
    const juce::File start = root.getChildFile("start");
    const juce::File bin = root.getChildFile("bin");
    ASSERT_TRUE(start.createDirectory());
    ASSERT_TRUE(bin.createDirectory());
    const juce::File program = bin.getChildFile("updater");
    ASSERT_TRUE(program.replaceWithText("#!/bin/sh\n"));
    ASSERT_TRUE(program.setExecutePermission(true));
    ASSERT_TRUE(start.getChildFile("updater").replaceWithText("not the program"));
    ASSERT_TRUE(program.createSymbolicLink(start.getChildFile("link"), true));

    struct Case
    {
        const char* loaderPath;
        juce::String searchPath;
        juce::String expected;
    };
    const Case cases[] = {
        { "updater", "/nonexistent:" + bin.getFullPathName(), program.getFullPathName() },
        { "updater", bin.getFullPathName() + ":", program.getFullPathName() },
        { "updater", ":" + bin.getFullPathName(), program.getFullPathName() }, // not executable in the start folder
        { "updater", "", start.getChildFile("updater").getFullPathName() },
        { "link", "/nonexistent", program.getFullPathName() },
        { "../bin/updater", bin.getFullPathName(), program.getFullPathName() },
        { "./link", "", program.getFullPathName() },
    };
    for (const Case& c : cases)
    {
        const juce::File found = executableFromLoaderPath(c.loaderPath, start, c.searchPath);
        EXPECT_EQ(found.getFullPathName(), c.expected) << c.loaderPath << " with PATH " << c.searchPath;
    }
    EXPECT_EQ(executableFromLoaderPath(start.getChildFile("link").getFullPathName(), start, "").getFullPathName(),
              program.getFullPathName());
}
