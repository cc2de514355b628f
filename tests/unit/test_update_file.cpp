/*
 * Tests the checksum and the check of an update file on bytes built in memory, so no file on disk
 * is needed. The bitwise checksum is pinned to a known value first and then serves as the
 * reference for the faster forms. The later tests take an UpdBuilder, change what they are about,
 * build the bytes and compare the Result with the numbers that went in. A table of small changes
 * covers the single verdicts, and the last tests go to the limits: trailing bytes, the largest
 * total and every shorter size.
 */
#include "UpdBuilder.h"
#include "UpdateFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using UpdateFile::Verdict;

namespace
{
// Checks a copy of exactly `size` bytes, so a read past the end is caught by
// the address sanitizer.
UpdateFile::Result checkExact(const std::vector<std::uint8_t>& bytes, size_t size)
{
    // The size must not exceed bytes.size(), or the range would leave the source. The copy is gone
    // on return, so the tests use the offsets and numbers of the Result, not the bytes.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    // A vector may own more memory than it holds, and a read into that spare room could go
    // unnoticed.
    exact.shrink_to_fit();
    return UpdateFile::check(exact.data(), exact.size());
}

UpdateFile::Result checkAll(const std::vector<std::uint8_t>& bytes) { return checkExact(bytes, bytes.size()); }
}

TEST(Crc16, KnownValues)
{
    const char* digits = "123456789";
    // The nine digits are the customary CRC check string; 0x31C3 belongs to polynomial 0x1021
    // started at zero, unreflected. Both forms are pinned here because the tests below compare
    // them with each other and would miss an error they share.
    EXPECT_EQ(UpdateFile::crc16(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x31C3);
    EXPECT_EQ(UpdateFile::crc16Bitwise(reinterpret_cast<const std::uint8_t*>(digits), 9), 0x31C3);
    // No data leaves the start value 0, and a null pointer has to be accepted with length 0.
    EXPECT_EQ(UpdateFile::crc16(nullptr, 0), 0);
    EXPECT_EQ(UpdateFile::crc16Bitwise(nullptr, 0), 0);
}

TEST(Crc16, TableDrivenAgreesWithBitwiseAtEveryLengthAndAlignment)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint8_t> data(300);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
    // Lengths rise one by one to 16 and then in growing steps: 18, 20, and later 32, 35. The
    // offset counts against the 300 bytes, so no read leaves the data.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; length + offset <= data.size(); length += 1 + length / 16)
            ASSERT_EQ(UpdateFile::crc16(data.data() + offset, length),
                      UpdateFile::crc16Bitwise(data.data() + offset, length))
                << "offset " << offset << " length " << length;
}

TEST(Crc16, FastPathsAgreeWithBitwiseOnLongData)
{
    std::mt19937 random(11);
    std::vector<std::uint8_t> data(70000);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(random());
    using UpdateFile::CrcPath;
    for (const CrcPath path : { CrcPath::table, CrcPath::folded, CrcPath::foldedWide })
        for (const size_t length : { 64u, 127u, 128u, 129u, 143u, 144u, 255u, 256u, 257u, 511u, 512u, 1000u, 4096u,
                                     65537u, 70000u })
            for (const size_t offset : { 0u, 3u })
            {
                // The offset is taken off the length, so every read ends at `length`: 64 with
                // offset 3 checks 61 bytes.
                const int got = UpdateFile::crc16ByPath(path, data.data() + offset, length - offset);
                // Checksums are 0 to 65535, so a negative answer means that this path gave none;
                // it is skipped, not failed.
                if (got >= 0)
                {
                    EXPECT_EQ(got, UpdateFile::crc16Bitwise(data.data() + offset, length - offset))
                        << "path " << static_cast<int>(path) << " length " << length << " offset " << offset;
                }
            }
    EXPECT_EQ(UpdateFile::crc16(data.data(), data.size()), UpdateFile::crc16Bitwise(data.data(), data.size()));
}

TEST(UpdateFileCheck, ValidFileGivesVersionTotalAndBlockTable)
{
    UpdBuilder builder;
    // The lengths lie on both sides of 62 and of its double, 124. Bit i flags block i, so this
    // mask flags blocks 0, 2, 4, 5 and 7.
    builder.blockLengths({ 0, 1, 61, 62, 63, 124, 125, 300 }, 0b10110101);
    const auto bytes = builder.build();
    const auto result = checkAll(bytes);

    ASSERT_TRUE(result.accepted()) << UpdateFile::describe(result.verdict);
    EXPECT_EQ(result.version, 123);
    // The total is 736 and includes the unflagged blocks 1, 3 and 6.
    EXPECT_EQ(result.totalDataLength, 0 + 1 + 61 + 62 + 63 + 124 + 125 + 300);
    EXPECT_EQ(result.failedBlock, -1);
    // Block 0's data starts at byte 72, and 38 bytes lie between the end of one block's data and
    // the start of the next. Block 0 is empty, so block 1 is at 110 and block 2 at 110 + 1 + 38 =
    // 149.
    std::int64_t expectedOffset = 72;
    for (int i = 0; i < 8; ++i)
    {
        const auto& block = result.blocks[i];
        EXPECT_EQ(block.enabled, ((0b10110101 >> i) & 1) != 0) << i;
        EXPECT_EQ(block.length, builder.at(i).data.size()) << i;
        EXPECT_EQ(block.dataOffset, expectedOffset) << i;
        EXPECT_EQ(block.computedChecksum, UpdateFile::crc16Bitwise(builder.at(i).data.data(), block.length)) << i;
        expectedOffset += block.length + 38;
    }
    EXPECT_EQ(result.blocks[0].computedChecksum, 0x0000); // an empty block's checksum
}

struct FaultCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing.
    void (*apply)(UpdBuilder&);
    Verdict verdict;
    // Counted from 0; -1 when the verdict concerns no single block.
    int failedBlock;
    int version;
};

class UpdateFileFaults : public testing::TestWithParam<FaultCase>
{
};

TEST_P(UpdateFileFaults, GivesVerdict)
{
    const FaultCase& c = GetParam();
    UpdBuilder builder;
    c.apply(builder);
    const auto result = checkAll(builder.build());
    EXPECT_EQ(result.verdict, c.verdict) << UpdateFile::describe(result.verdict);
    EXPECT_EQ(result.failedBlock, c.failedBlock);
    EXPECT_EQ(result.version, c.version);
}

// The tag must match in case and in its final blank. "0/0" reads as -10 because '/' comes just
// before '0' and counts as -1 in the tens. The two lengths near 0xFFFFFFFF would wrap in a 32-bit
// sum, 0xFFFFFFFE + 2 giving 0, and then seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFileFaults,
    testing::Values(
        FaultCase { "LowerCaseTag", [](UpdBuilder& b) { b.at(3).tag = "qmx-t4 "; }, Verdict::badTag, 3, 123 },
        FaultCase { "TagWithoutBlank", [](UpdBuilder& b) { b.at(0).tag = "QMX-T4X"; }, Verdict::badTag, 0, 123 },
        FaultCase { "BadChecksumInUnflaggedBlock",
                    [](UpdBuilder& b) {
                        // A block that is not flagged must still have a correct checksum.
                        b.at(5).enabled = false;
                        b.at(5).corruptChecksum = true;
                    },
                    Verdict::badChecksum, 5, 123 },
        FaultCase { "EmptyBlockWithNonZeroChecksum",
                    [](UpdBuilder& b) {
                        b.at(2).data.clear();
                        b.at(2).corruptChecksum = true;
                    },
                    Verdict::badChecksum, 2, 123 },
        FaultCase { "VersionDigits000", [](UpdBuilder& b) { b.version(0); }, Verdict::badVersion, -1, 0 },
        FaultCase { "VersionDigits001", [](UpdBuilder& b) { b.version(1); }, Verdict::accepted, -1, 1 },
        FaultCase { "VersionBelowZero", [](UpdBuilder& b) { b.versionDigits("0/0"); }, Verdict::badVersion, -1, -10 },
        FaultCase { "NonHexIdentifierIsIgnored", [](UpdBuilder& b) { b.at(1).identifier = "zz!?"; },
                    Verdict::accepted, -1, 123 },
        FaultCase { "LengthRunsPastEnd", [](UpdBuilder& b) { b.at(7).lengthOverride = 1000; },
                    Verdict::truncatedBlock, 7, 123 },
        FaultCase { "HugeLength", [](UpdBuilder& b) { b.at(4).lengthOverride = 0xFFFFFFFF; },
                    Verdict::truncatedBlock, 4, 123 },
        FaultCase { "LengthJustBelowFourGigabytes", [](UpdBuilder& b) { b.at(0).lengthOverride = 0xFFFFFFFE; },
                    Verdict::truncatedBlock, 0, 123 },
        FaultCase { "AllBlocksEmpty",
                    [](UpdBuilder& b) {
                        // Each block is sound by itself here, so the verdict names no block and
                        // the version is still given.
                        for (int i = 0; i < 8; ++i)
                            b.at(i).data.clear();
                    },
                    Verdict::noData, -1, 123 }),
    [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

TEST(UpdateFileCheck, TrailingBytesAreAcceptedAndCountIntoTotal)
{
    UpdBuilder builder;
    const auto plain = checkAll(builder.build());
    builder.trailing({ 1, 2, 3, 4, 5 });
    const auto withTrailing = checkAll(builder.build());
    ASSERT_TRUE(withTrailing.accepted());
    EXPECT_EQ(withTrailing.totalDataLength, plain.totalDataLength + 5);
}

// The block table gives every length in 24 bits: a file with more data than
// that would reach the controller with its lengths cut short.
TEST(UpdateFileCheck, NoMoreDataThanTheBlockTableCanDescribe)
{
    UpdBuilder builder;
    const std::int64_t plain = checkAll(builder.build()).totalDataLength;
    const struct
    {
        std::int64_t total;
        Verdict verdict;
    } cases[] = { { 0xFFFFFF, Verdict::accepted }, { 0x1000000, Verdict::tooLarge } };
    for (const auto& c : cases)
    {
        // The filler makes up the difference to the wanted total. The builder is reused, so the
        // second filler has to replace the first for the sum to come out.
        builder.trailing(std::vector<std::uint8_t>(static_cast<size_t>(c.total - plain), 0x5A));
        const auto result = checkAll(builder.build());
        EXPECT_EQ(result.verdict, c.verdict) << c.total;
        EXPECT_EQ(result.totalDataLength, c.total);
    }
}

TEST(UpdateFileCheck, EveryTruncationIsRejectedWithoutReadingPastTheEnd)
{
    UpdBuilder builder;
    // Short blocks keep the walk over every size quick. Nothing trails block 7, so losing even the
    // last byte cuts into it.
    builder.blockLengths({ 3, 0, 5, 1, 2, 0, 4, 6 });
    const auto bytes = builder.build();
    ASSERT_TRUE(checkAll(bytes).accepted());

    for (size_t size = 0; size < bytes.size(); ++size)
    {
        const auto result = checkExact(bytes, size);
        ASSERT_FALSE(result.accepted()) << "size " << size;
        // The header takes 36 bytes. From that size on the version is known, even though the
        // blocks are cut short.
        const Verdict expected = size < 36 ? Verdict::truncatedHeader : Verdict::truncatedBlock;
        ASSERT_EQ(result.verdict, expected) << "size " << size;
        ASSERT_EQ(result.version, size < 36 ? -1 : 123) << "size " << size;
    }
}
