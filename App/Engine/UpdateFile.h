#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The update file's layout and its check. The check works on bytes already in
// memory and never reads past them, so the updater and the command-line
// inspector share exactly the same rules.
namespace UpdateFile
{
constexpr int kBlockCount = 8;
constexpr int kTagSize = 7;
constexpr std::int64_t kFileHeaderSize = 36;
constexpr std::int64_t kBlockHeaderSize = 36;
constexpr std::int64_t kChecksumSize = 2;
// Everything in a file of exactly eight records that is not block data.
constexpr std::int64_t kOverhead = kFileHeaderSize + kBlockCount * (kBlockHeaderSize + kChecksumSize);
// The block table gives the total and every block's length in 24 bits: a
// file with more data cannot be described to the controller.
constexpr std::int64_t kLargestDataLength = 0xFFFFFF;
constexpr std::int64_t kLargestFileSize = kLargestDataLength + kOverhead;
constexpr char kFileName[] = "QMX-T4_UP.upd";
constexpr char kModelTag[kTagSize + 1] = "QMX-T4 ";

// A firmware version, the file's or the controller's, as people read it:
// 123 is 1 and 23 hundredths, "1.23". The window's texts take the two parts.
struct VersionParts
{
    int whole;
    int hundredths;
};
constexpr VersionParts versionParts(int version) { return { version / 100, version % 100 }; }
std::string versionText(int version);

enum class Verdict
{
    accepted,
    truncatedHeader,  // the file ends inside its 36-byte header
    truncatedBlock,   // the file ends inside a block record, its checksum included
    badTag,           // a record does not start with the model tag
    badChecksum,      // a record's stored checksum differs from its data's
    badVersion,       // every record is sound but the version is 0 or less
    noData,           // the file holds no block data at all
    tooLarge          // more data than the block table can describe
};

struct Block
{
    bool tagMatches = false;
    bool enabled = false;          // write flag "Y"
    std::uint32_t length = 0;
    std::int64_t dataOffset = 0;   // where the block's data starts in the file
    int identifier = 0;            // the four hex digits of the record, unused
    std::uint16_t storedChecksum = 0;
    std::uint16_t computedChecksum = 0;
};

struct Result
{
    Verdict verdict = Verdict::truncatedHeader;
    int version = -1;              // set as soon as the header is present
    std::int64_t totalDataLength = 0;
    int blocksExamined = 0;        // records looked at, the failing one included
    int failedBlock = -1;          // 0-based index of the record that failed
    Block blocks[kBlockCount];

    bool accepted() const { return verdict == Verdict::accepted; }
};

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);
// The ways the checksum can be computed on this processor, for tests: each
// gives crc16's result, or -1 where the processor or the length rules it out.
enum class CrcPath { table, folded, foldedWide };
int crc16ByPath(CrcPath path, const std::uint8_t* data, std::size_t length);
// The same by table alone, continued from an earlier checksum.
std::uint16_t crc16Table(std::uint16_t crc, const std::uint8_t* data, std::size_t length);
// The same checksum, computed one bit at a time in a 24-bit shift register;
// kept as the reference for tests and the benchmark.
std::uint16_t crc16Bitwise(const std::uint8_t* data, std::size_t length);

int asciiHexToInt(const std::uint8_t* digits, int count);

Result check(const std::uint8_t* data, std::size_t size, const char* tag = kModelTag);

const char* describe(Verdict verdict);
}
