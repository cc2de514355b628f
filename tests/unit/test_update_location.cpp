// An update file named on the command line is the one file the updater
// checks and sends, whatever lies under the fixed name beside it.
#include "EngineFixture.h"

TEST_F(EngineFixture, GivenFileIsCheckedAndSent)
{
    // Under the fixed name: a sound file with other data and another version.
    UpdBuilder beside;
    beside.version(101);
    for (int i = 0; i < 8; ++i)
        beside.block(i, UpdBuilder::pattern(i + 20, 100 + static_cast<std::uint32_t>(i)), true);
    writeUpdateFile(beside);

    UpdBuilder given;
    given.version(342);
    for (int i = 0; i < 8; ++i)
        given.block(i, UpdBuilder::pattern(i, 200 + static_cast<std::uint32_t>(i)), i != 4);
    const juce::File givenFile = folder.getChildFile("firmware 3.42.bin");
    const std::vector<std::uint8_t> bytes = given.build();
    ASSERT_TRUE(givenFile.replaceWithData(bytes.data(), bytes.size()));

    attachController();
    UpdateEngine::Environment environment;
    environment.updateFolder = folder;
    environment.updateFile = givenFile;
    environment.limits = kFastLimits;
    environment.requestQuit = [] {};
    engine = std::make_unique<UpdateEngine>(std::move(environment));
    EXPECT_EQ(engine->getFileVersion(), 342);
    goToReady();

    ASSERT_EQ(runTransfer(), UpdateEngine::UPDATER_COMPLETE);
    for (int i = 0; i < 8; ++i)
    {
        const auto expected = i != 4 ? given.at(i).data : std::vector<std::uint8_t> {};
        EXPECT_EQ(sim.reassembled(i + 1), expected) << "block " << i + 1;
    }
}

TEST_F(EngineFixture, MissingGivenFileIsAFileError)
{
    UpdBuilder beside;
    beside.version(101);
    writeUpdateFile(beside);

    UpdateEngine::Environment environment;
    environment.updateFolder = folder;
    environment.updateFile = folder.getChildFile("missing.upd");
    environment.requestQuit = [] {};
    engine = std::make_unique<UpdateEngine>(std::move(environment));
    EXPECT_EQ(engine->getFileValid(), 0);
    EXPECT_EQ(engine->getFileVersion(), -1);
}
