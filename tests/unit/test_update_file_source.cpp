#include "ScratchFolder.h"
#include "UpdBuilder.h"
#include "UpdateFileSource.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// The update file as the transfer reads it: checked once, then each block read
// again only while it still has the checksum it was accepted with.
namespace
{
using Problem = UpdateFileSource::Problem;

class UpdateFileSourceTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(scratch.isValid()); }

    juce::File write(const UpdBuilder& builder)
    {
        const auto bytes = builder.build();
        const juce::File file = scratch.getChildFile("QMX-T4_UP.upd");
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    }

    // Overwrites one byte where the file holds block `block`'s data.
    void changeByteOfBlock(const juce::File& file, const UpdateFileSource& source, int block)
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(out.setPosition(source.getBlock(block).dataOffset));
        out.writeByte(static_cast<char>(0xA5));
    }

    ScratchFolder scratch { "qmx-source" };
};
}

TEST_F(UpdateFileSourceTest, ReadsEachBlockAsItWasChecked)
{
    UpdBuilder builder;
    builder.version(204).blockLengths({ 70, 0, 200, 62, 0, 0, 0, 130 }, 0b10001101);
    const UpdateFileSource source(write(builder));

    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.getVersion(), 204);
    EXPECT_EQ(source.getTotalDataLength(), 462u);
    EXPECT_TRUE(source.unchangedSinceCheck());
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_TRUE(source.readBlock(i, data)) << i;
        EXPECT_EQ(data, builder.at(i).data) << i;
    }
    EXPECT_FALSE(source.readBlock(8, data));
    EXPECT_FALSE(source.readBlock(-1, data));
}

// A flagged block that changed after the check is never read as data; one
// that is not flagged is never sent, so its change does not matter.
TEST_F(UpdateFileSourceTest, AChangedFlaggedBlockIsRefused)
{
    UpdBuilder builder;
    builder.blockLengths({ 70, 50, 200, 62, 0, 0, 0, 130 }, 0b10001101);
    const juce::File file = write(builder);
    const UpdateFileSource source(file);
    ASSERT_TRUE(source.isValid());

    changeByteOfBlock(file, source, 1); // not flagged
    EXPECT_TRUE(source.unchangedSinceCheck());
    changeByteOfBlock(file, source, 2);
    EXPECT_FALSE(source.unchangedSinceCheck());
    std::vector<std::uint8_t> data;
    EXPECT_FALSE(source.readBlock(2, data));
    EXPECT_TRUE(source.readBlock(0, data));
}

// What is not a regular, readable update file, told apart as the screens
// tell it: not found, or damaged. A file larger than the block table can
// describe is refused by its size alone (sparse here: nothing to read).
TEST_F(UpdateFileSourceTest, WhatIsNotAnUpdateFile)
{
    const juce::File missing = scratch.getChildFile("missing.upd");
    const juce::File fifo = scratch.getChildFile("pipe.upd");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File huge = scratch.getChildFile("huge.upd");
    ASSERT_TRUE(huge.create());
    // One byte more than eight records whose lengths fill the 24 bits.
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), 0x1000000 + UpdateFile::kOverhead), 0);
    UpdBuilder damagedBuilder;
    damagedBuilder.at(3).corruptChecksum = true;
    const juce::File damaged = write(damagedBuilder);

    const struct
    {
        juce::File file;
        Problem problem;
        UpdateFile::Verdict verdict;
    } cases[] = {
        { missing, Problem::notFound, UpdateFile::Verdict::truncatedHeader },
        { fifo, Problem::notFound, UpdateFile::Verdict::truncatedHeader },
        { scratch.get(), Problem::notFound, UpdateFile::Verdict::truncatedHeader },
        { huge, Problem::damaged, UpdateFile::Verdict::tooLarge },
        { damaged, Problem::damaged, UpdateFile::Verdict::badChecksum },
    };
    for (const auto& c : cases)
    {
        const UpdateFileSource source(c.file);
        EXPECT_EQ(source.getProblem(), c.problem) << c.file.getFileName();
        EXPECT_EQ(source.getVerdict(), c.verdict) << c.file.getFileName();
        EXPECT_EQ(source.getVersion(), -1);
        EXPECT_EQ(source.getTotalDataLength(), 0u);
        EXPECT_FALSE(source.unchangedSinceCheck());
    }
}
