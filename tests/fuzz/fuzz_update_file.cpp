// Fuzzes the update-file check against a small reader written here from the
// file's layout alone: both must agree on the verdict, the version and every
// length they report.
#include "UpdateFile.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// The defaults are what the reader returns for a file too short for its header, with no version
// read and no block reached.
struct Reference
{
    UpdateFile::Verdict verdict = UpdateFile::Verdict::truncatedHeader;
    int version = -1;
    int failedBlock = -1;
    std::uint64_t total = 0;
    std::uint32_t lengths[8] = {};
    bool enabled[8] = {};
    std::uint16_t checksums[8] = {};
};

// CRC-16/XMODEM, one bit at a time.
std::uint16_t referenceCrc(const std::uint8_t* data, std::uint64_t length)
{
    // Starting from zero with no final inversion means an empty block has checksum 0.
    std::uint16_t crc = 0;
    for (std::uint64_t i = 0; i < length; ++i)
    {
        // Each byte enters at the top of the register, since the bits are then shifted out from
        // the high end.
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

Reference readReference(const std::uint8_t* data, std::uint64_t size)
{
    using V = UpdateFile::Verdict;
    Reference r;
    if (size < 36)
        return r;

    // Digits are taken as ASCII, so the bytes "123" give 123. Other bytes are not refused here:
    // three zero bytes give -5328, which only the version test at the end turns away.
    r.version = (data[20] - 48) * 100 + (data[21] - 48) * 10 + (data[22] - 48);

    std::uint64_t at = 36;
    for (int i = 0; i < 8; ++i)
    {
        // Set before the tests, so that each early return below names the block it stopped at.
        r.failedBlock = i;
        if (at + 36 > size)
        {
            r.verdict = V::truncatedBlock;
            return r;
        }
        const std::uint8_t* record = data + at;
        const char tag[] = "QMX-T4 ";
        for (int k = 0; k < 7; ++k)
            if (record[k] != static_cast<std::uint8_t>(tag[k]))
            {
                r.verdict = V::badTag;
                return r;
            }
        // The top byte is widened before its shift: as an int, 0x80 << 24 would be negative and
        // widen to a huge length.
        const std::uint64_t length = record[32] | (record[33] << 8) | (record[34] << 16)
                                   | (static_cast<std::uint64_t>(record[35]) << 24);
        r.lengths[i] = static_cast<std::uint32_t>(length);
        r.enabled[i] = record[15] == 'Y';
        // The sum is 64-bit, so even a length of 0xFFFFFFFF cannot wrap. Passing this test is what
        // lets the checksum below read the data and the two bytes after it.
        if (at + 36 + length + 2 > size)
        {
            r.verdict = V::truncatedBlock;
            return r;
        }
        const std::uint8_t* blockData = record + 36;
        r.checksums[i] = referenceCrc(blockData, length);
        if (r.checksums[i] != (blockData[length] | (blockData[length + 1] << 8)))
        {
            r.verdict = V::badChecksum;
            return r;
        }
        at += 36 + length + 2;
    }

    // Every block has passed. 340 is the 36-byte header plus eight times 38 bytes of record and
    // checksum, so a file of that size or less holds no data. The version is judged last, so a
    // file with neither data nor a usable version reports noData.
    r.failedBlock = -1;
    if (size > 340 + static_cast<std::uint64_t>(INT_MAX))
        r.verdict = V::tooLarge;
    else if (size <= 340)
        r.verdict = V::noData;
    else if (r.version <= 0)
        r.verdict = V::badVersion;
    else
    {
        r.verdict = V::accepted;
        // Taken from the file's size, not from the summed lengths, so bytes after the last block
        // count too.
        r.total = size - 340;
    }
    return r;
}

[[noreturn]] void disagree(const char* what, long long checked, long long expected)
{
    std::fprintf(stderr, "update-file check and reference disagree on %s: %lld, expected %lld\n", what, checked,
                 expected);
    std::abort();
}

void expectSame(const char* what, long long checked, long long expected)
{
    if (checked != expected)
        disagree(what, checked, expected);
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto result = UpdateFile::check(data, size);
    const auto reference = readReference(data, size);

    expectSame("verdict", static_cast<int>(result.verdict), static_cast<int>(reference.verdict));
    expectSame("version", result.version, reference.version);
    // Below 36 bytes the reference never gets to a block, so there is no number to compare.
    if (result.verdict != UpdateFile::Verdict::truncatedHeader)
        expectSame("failed block", result.failedBlock, reference.failedBlock);

    if (result.accepted())
    {
        expectSame("total data length", result.totalDataLength, static_cast<long long>(reference.total));
        // The first data follows the 36-byte header and a 36-byte record. Each step adds the
        // length, a 2-byte checksum and the next record: a first block of 10 bytes puts the second
        // block's data at 120.
        std::int64_t dataOffset = 72;
        for (int i = 0; i < 8; ++i)
        {
            expectSame("block length", result.blocks[i].length, reference.lengths[i]);
            expectSame("write flag", result.blocks[i].enabled, reference.enabled[i]);
            expectSame("checksum", result.blocks[i].computedChecksum, reference.checksums[i]);
            expectSame("data offset", result.blocks[i].dataOffset, dataOffset);
            dataOffset += reference.lengths[i] + 38;
        }
    }
    return 0;
}
