#include "EngineFixture.h"

#include <cstdlib>
#include <numeric>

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

// ------------------------------------------------------------ faults

struct FaultCase
{
    const char* name;
    Step step;
    int occurrence;
    Fault fault;
    Status finalStatus;
    bool finishReceived;
    int reportsReceived;
};

class TransferFaults : public EngineFixture, public testing::WithParamInterface<FaultCase>
{
};

// One flagged block of 124 bytes: table, start, two data messages, finish.
TEST_P(TransferFaults, EndInTheRightStatus)
{
    const FaultCase& c = GetParam();
    UpdBuilder builder;
    builder.blockLengths({ 5, 124, 3, 0, 0, 0, 0, 9 }, 0b00000010);
    writeUpdateFile(builder);
    sim.setFinishBusyCount(0);
    sim.setFault(c.step, c.occurrence, c.fault);
    attachController();
    createComponent();
    goToReady();

    EXPECT_EQ(runTransfer(), c.finalStatus);
    EXPECT_EQ(sim.finishReceived(), c.finishReceived);
    EXPECT_EQ(sim.receivedCount(), c.reportsReceived);
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, TransferFaults,
    testing::Values(
        FaultCase { "TableNoAnswer", Step::blockTable, 0, Fault::noAnswer, Status::UPDATER_FAILED, false, 1 },
        FaultCase { "TableWrongCode", Step::blockTable, 0, Fault::wrongCode, Status::UPDATER_FAILED, false, 1 },
        FaultCase { "TableRemoval", Step::blockTable, 0, Fault::removal, Status::UPDATER_FAILED, false, 1 },
        FaultCase { "StartNoAnswer", Step::blockStart, 0, Fault::noAnswer, Status::UPDATER_FAILED, true, 3 },
        // Any answer but 0xF9 skips the block without failing the transfer.
        FaultCase { "StartWrongCode", Step::blockStart, 0, Fault::wrongCode, Status::UPDATER_COMPLETE, true, 3 },
        FaultCase { "StartRemoval", Step::blockStart, 0, Fault::removal, Status::UPDATER_FAILED, false, 2 },
        FaultCase { "DataNoAnswer", Step::data, 0, Fault::noAnswer, Status::UPDATER_FAILED, true, 4 },
        FaultCase { "DataWrongCode", Step::data, 0, Fault::wrongCode, Status::UPDATER_FAILED, true, 4 },
        FaultCase { "DataRemoval", Step::data, 0, Fault::removal, Status::UPDATER_FAILED, false, 3 },
        FaultCase { "LastDataNoAnswer", Step::lastData, 0, Fault::noAnswer, Status::UPDATER_FAILED, true, 5 },
        FaultCase { "LastDataWrongCode", Step::lastData, 0, Fault::wrongCode, Status::UPDATER_FAILED, true, 5 },
        FaultCase { "LastDataRemoval", Step::lastData, 0, Fault::removal, Status::UPDATER_FAILED, false, 4 },
        FaultCase { "FinishNoAnswer", Step::finish, 0, Fault::noAnswer, Status::UPDATER_FAILED, true, 5 },
        FaultCase { "FinishWrongCode", Step::finish, 0, Fault::wrongCode, Status::UPDATER_FAILED, true, 5 },
        FaultCase { "FinishRemoval", Step::finish, 0, Fault::removal, Status::UPDATER_FAILED, true, 5 }),
    [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

TEST_F(EngineFixture, ControllerFoundAgainDuringDataFailsTheTransfer)
{
    // Removal and arrival both wake the thread with a zeroed answer; whether
    // the finish message still reaches the controller depends on when the
    // arrival lands, the outcome does not.
    UpdBuilder builder;
    builder.blockLengths({ 124, 0, 0, 0, 0, 0, 0, 0 }, 0x01);
    writeUpdateFile(builder);
    sim.setFault(Step::data, 0, Fault::rearrival);
    attachController();
    createComponent();
    goToReady();
    EXPECT_EQ(runTransfer(), Status::UPDATER_FAILED);
    EXPECT_EQ(sim.countOf(0xF3), 1);
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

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

TEST_F(EngineFixture, QuitDuringTransferEndsTheThreadFirst)
{
    UpdBuilder builder;
    builder.blockLengths({ 600, 0, 0, 0, 0, 0, 0, 0 }, 0x01);
    writeUpdateFile(builder);
    sim.setFault(Step::data, 2, Fault::noAnswer);
    attachController();
    createComponent();
    goToReady();
    clickOk();
    ASSERT_TRUE(pumpUntil([this] { return sim.countOf(0xF3) >= 3; }));

    clickCancel();
    EXPECT_FALSE(component->isTransferRunning());
    EXPECT_EQ(quitRequests, 1);
    // The link is still open while the thread ends: its finish message went out.
    EXPECT_TRUE(sim.finishReceived());
    component.reset();
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
}

TEST_F(EngineFixture, TeardownDuringTransferEndsTheThreadBeforeTheLinkIsReleased)
{
    UpdBuilder builder;
    builder.blockLengths({ 6000, 0, 0, 0, 0, 0, 0, 0 }, 0x01);
    writeUpdateFile(builder);
    attachController();
    device->setAnswerDelayMs(1);
    createComponent();
    goToReady();
    clickOk();
    ASSERT_TRUE(pumpUntil([this] { return sim.countOf(0xF3) >= 2; }));
    component.reset();
    EXPECT_EQ(hid.outputsToReleasedDevice(), 0);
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

    const juce::File cacheHome = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                     .getNonexistentChildFile("qmx-cache", "", false);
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
    cacheHome.deleteRecursively();
}

// Where /proc is missing the loader's answer is the path the program was
// started by: a bare name was found through the search path, anything else
// relative is meant from the start folder, and links lead to the real file.
TEST(SpecialLocations, ExecutableFromTheLoadersAnswer)
{
    const juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("qmx-loader", "", false);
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
    root.deleteRecursively();
}
