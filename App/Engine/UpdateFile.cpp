/*
 * Validates an update image held in memory and supplies the CRC-16 that this rests on. check walks
 * the eight block records in file order, each record's length giving the position of the next, and
 * stops at the first failure with what it has learnt so far in the Result. For the checksum, crc16
 * chooses by length and processor between two folding routines and the table loop; both folding
 * routines end in finishFolding, which hands its remainder to crc16Table. The only state that
 * outlasts a call is constant once built: the tables, the folding multipliers and the processor
 * flags.
 */
#include "UpdateFile.h"

#include <array>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
 #include <immintrin.h>
#endif

namespace UpdateFile
{
// The hundredths are padded to two digits, so 105 reads "1.05" and not "1.5".
std::string versionText(int version)
{
    const VersionParts parts = versionParts(version);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", parts.whole, parts.hundredths);
    return text;
}

namespace
{
using Table = std::array<std::array<std::uint16_t, 256>, 8>;

// tables[k][b]: the checksum contribution of byte b followed by k zero bytes.
Table makeTables()
{
    Table tables{};
    for (int b = 0; b < 256; ++b)
    {
        // The byte enters at the top of the register. For b = 1 it starts as 0x0100, is 0x8000
        // after seven shifts, and the eighth carries out and leaves 0x1021.
        std::uint16_t crc = static_cast<std::uint16_t>(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : (crc << 1));
        tables[0][static_cast<std::size_t>(b)] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t b = 0; b < 256; ++b)
        {
            // One more zero byte is an ordinary table step without data, so row k needs row k - 1
            // finished. For k = 1, b = 1: prev is 0x1021, and 0x2100 ^ tables[0][0x10] = 0x2100 ^
            // 0x1231 = 0x3331.
            const std::uint16_t prev = tables[k - 1][b];
            tables[k][b] = static_cast<std::uint16_t>((prev << 8) ^ tables[0][prev >> 8]);
        }
    return tables;
}

const Table& crcTables()
{
    // Built on the first call; the language makes this initialization run once even when several
    // threads arrive together.
    static const Table tables = makeTables();
    return tables;
}

std::uint32_t readLE32(const std::uint8_t* p)
{
    // Assembled byte by byte, so neither the host's byte order nor the alignment of p matters. The
    // casts come before the shifts because p[3] << 24 could overflow a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
         | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}

std::uint16_t crc16Table(std::uint16_t crc, const std::uint8_t* data, std::size_t length)
{
    const Table& t = crcTables();
    while (length >= 8)
    {
        // The old checksum overlaps only the next two bytes: its high half is mixed into data[0],
        // its low half into data[1]. Each byte uses the row that equals the number of bytes after
        // it in the group, from 7 down to 0.
        crc = static_cast<std::uint16_t>(t[7][(data[0] ^ (crc >> 8)) & 0xFF] ^ t[6][(data[1] ^ crc) & 0xFF]
                                         ^ t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]]
                                         ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
        data += 8;
        length -= 8;
    }
    // Takes the last zero to seven bytes. An empty input returns crc unchanged, and data may be
    // split between calls at any point without changing the result.
    while (length-- > 0)
        crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *data++) & 0xFF]);
    return crc;
}

#if defined(__x86_64__)
namespace
{
// x^n modulo the checksum polynomial x^16 + x^12 + x^5 + 1.
std::uint64_t xPowerModPoly(int n)
{
    std::uint32_t r = 1;
    for (int i = 0; i < n; ++i)
    {
        // r is below 0x10000 before each shift, so one XOR is enough to reduce it again. For n =
        // 16 the bit reaches 0x10000 and 0x1021 remains.
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x11021;
    }
    return r;
}

// 16 bytes as one polynomial, the first byte holding the highest powers.
__attribute__((target("pclmul,ssse3"))) inline __m128i loadBigEndian(const std::uint8_t* p, __m128i reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i state, __m128i constants, __m128i next)
{
    // Selector 0x01 pairs the state's high half with the constants' low half, and 0x10 the low
    // half with the high. The constants must therefore hold x^(k+64) low and x^k high; swapping
    // them gives a wrong checksum. A 64-bit by 16-bit product has at most 79 bits, so it fits the
    // register.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(state, constants, 0x01),
                                       _mm_clmulepi64_si128(state, constants, 0x10)),
                         next);
}

// Carry-less multiplication folds the data in independent 16-byte lanes: a
// lane S = H·x^64 + L moves forward by k bits as H·(x^(k+64) mod P) +
// L·(x^k mod P), which keeps its value modulo P. The lanes are then folded
// into one, and what is left is checksummed by table together with the tail,
// which gives the same result.
__attribute__((target("pclmul,ssse3"))) std::uint16_t finishFolding(const __m128i* lanes, int count,
                                                                    const std::uint8_t* data, std::size_t length)
{
    static const __m128i fold128 = _mm_set_epi64x(static_cast<long long>(xPowerModPoly(128)),
                                                  static_cast<long long>(xPowerModPoly(192)));
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);

    // lanes[0] holds the earliest bytes, and each fold moves the state 128 bits on to meet the
    // next lane, so the lanes must arrive in file order.
    __m128i state = lanes[0];
    for (int i = 1; i < count; ++i)
        state = fold(state, fold128, lanes[i]);
    while (length >= 16)
    {
        state = fold(state, fold128, loadBigEndian(data, reverse));
        data += 16;
        length -= 16;
    }

    alignas(16) std::uint8_t rest[16];
    // Reversed back into message order, the state reads as 16 plain bytes. The table run starts
    // from 0 because the state already carries everything before it; at most 15 bytes follow.
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(state, reverse));
    return crc16Table(crc16Table(0, rest, sizeof(rest)), data, length);
}

// Each minimum equals the first load of its routine. A shorter input would be read past its end,
// and the unsigned length would wrap when the stride is subtracted.
constexpr std::size_t kFoldedMinimum = 128;
constexpr std::size_t kWideMinimum = 256;

// Eight lanes, 128 bytes a step. Needs kFoldedMinimum bytes.
__attribute__((target("pclmul,ssse3"))) std::uint16_t crc16Folded(const std::uint8_t* data, std::size_t length)
{
    constexpr int kLanes = 8;
    constexpr std::size_t kStride = 16 * kLanes;
    // A lane's next data lies 128 bytes further on, so k is 1024 here and not the 128 that
    // finishFolding uses between neighbouring lanes.
    static const __m128i foldStride = _mm_set_epi64x(static_cast<long long>(xPowerModPoly(8 * kStride)),
                                                     static_cast<long long>(xPowerModPoly(8 * kStride + 64)));
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);

    __m128i lanes[kLanes];
    for (int i = 0; i < kLanes; ++i)
        lanes[i] = loadBigEndian(data + 16 * i, reverse);
    data += kStride;
    length -= kStride;
    // With 300 bytes, 172 remain after the first load, one step leaves 44, and finishFolding folds
    // two more 16-byte pieces and gives the last 12 to the table.
    while (length >= kStride)
    {
        for (int i = 0; i < kLanes; ++i)
            lanes[i] = fold(lanes[i], foldStride, loadBigEndian(data + 16 * i, reverse));
        data += kStride;
        length -= kStride;
    }
    return finishFolding(lanes, kLanes, data, length);
}

// Sixteen lanes in four 512-bit registers, 256 bytes a step. Needs
// kWideMinimum bytes.
__attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3"))) std::uint16_t
crc16FoldedWide(const std::uint8_t* data, std::size_t length)
{
    constexpr int kVectors = 4;
    constexpr std::size_t kStride = 64 * kVectors;
    static const __m512i foldStride = _mm512_broadcast_i32x4(
        _mm_set_epi64x(static_cast<long long>(xPowerModPoly(8 * kStride)),
                       static_cast<long long>(xPowerModPoly(8 * kStride + 64))));
    // The 512-bit byte shuffle works within each 128-bit lane, so the mask is repeated four times;
    // bytes are reversed inside a lane while the lanes keep their file order.
    const __m512i reverse = _mm512_broadcast_i32x4(
        _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m512i vectors[kVectors];
    for (int i = 0; i < kVectors; ++i)
        vectors[i] = _mm512_shuffle_epi8(_mm512_loadu_si512(data + 64 * i), reverse);
    data += kStride;
    length -= kStride;
    while (length >= kStride)
    {
        for (int i = 0; i < kVectors; ++i)
        {
            const __m512i v = vectors[i];
            vectors[i] = _mm512_xor_si512(_mm512_xor_si512(_mm512_clmulepi64_epi128(v, foldStride, 0x01),
                                                           _mm512_clmulepi64_epi128(v, foldStride, 0x10)),
                                          _mm512_shuffle_epi8(_mm512_loadu_si512(data + 64 * i), reverse));
        }
        data += kStride;
        length -= kStride;
    }
    // The aligned store needs a 64-byte boundary, which __m128i alone does not give.
    alignas(64) __m128i lanes[4 * kVectors];
    for (int i = 0; i < kVectors; ++i)
        _mm512_store_si512(lanes + 4 * i, vectors[i]);
    return finishFolding(lanes, 4 * kVectors, data, length);
}

bool haveCarrylessMultiply()
{
    // These must cover the features named in crc16Folded's target attribute, since a processor
    // without them would stop on an illegal instruction.
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return have;
}

bool haveWideCarrylessMultiply()
{
    static const bool have = haveCarrylessMultiply() && __builtin_cpu_supports("avx512f")
                          && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");
    return have;
}
}
#endif

std::uint16_t crc16(const std::uint8_t* data, std::size_t length)
{
#if defined(__x86_64__)
    // The wide test comes first because any length that passes it passes the next one too. Where
    // both are supported, 1000 bytes go wide, 200 go folded and 100 go by table.
    if (length >= kWideMinimum && haveWideCarrylessMultiply())
        return crc16FoldedWide(data, length);
    if (length >= kFoldedMinimum && haveCarrylessMultiply())
        return crc16Folded(data, length);
#endif
    return crc16Table(0, data, length);
}

// Returns int so that -1 stays distinct from all checksums, 0 to 0xFFFF.
int crc16ByPath(CrcPath path, const std::uint8_t* data, std::size_t length)
{
    switch (path)
    {
        case CrcPath::table:
            return crc16Table(0, data, length);
#if defined(__x86_64__)
        case CrcPath::folded:
            return length >= kFoldedMinimum && haveCarrylessMultiply() ? crc16Folded(data, length) : -1;
        case CrcPath::foldedWide:
            return length >= kWideMinimum && haveWideCarrylessMultiply() ? crc16FoldedWide(data, length) : -1;
#else
        case CrcPath::folded:
        case CrcPath::foldedWide:
            return -1;
#endif
    }
    return -1;
}

std::uint16_t crc16Bitwise(const std::uint8_t* data, std::size_t length)
{
    // Bits 8 to 23 hold the remainder and the low eight take the next byte, so the polynomial
    // 0x11021 is applied shifted up by eight, as 0x1102100.
    std::uint32_t reg = 0;
    auto shiftEight = [&reg] {
        for (int bit = 0; bit < 8; ++bit)
        {
            reg <<= 1;
            if (reg & 0x1000000)
                reg ^= 0x1102100;
        }
    };
    for (std::size_t i = 0; i < length; ++i)
    {
        reg |= data[i];
        shiftEight();
    }
    // Sixteen zero bits push the last data through the remainder. The single byte 0x01 becomes
    // 0x1021 only in the final shift.
    shiftEight();
    shiftEight();
    return static_cast<std::uint16_t>((reg >> 8) & 0xFFFF);
}

int asciiHexToInt(const std::uint8_t* digits, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
    {
        const std::uint8_t c = digits[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // A character that is no hex digit counts as 0 but still takes a place: "00A3" gives 163,
        // "1G" gives 16.
        value = value * 16 + digit;
    }
    return value;
}

Result check(const std::uint8_t* data, std::size_t size, const char* tag)
{
    Result result;
    // Signed, so the remaining-size subtractions below compare correctly with the signed layout
    // constants.
    const auto fileSize = static_cast<std::int64_t>(size);
    if (fileSize < kFileHeaderSize)
        return result;

    // The characters "123" give 123. Characters below '0' count negative: three spaces give -1776,
    // which ends as badVersion if the records are sound.
    result.version = 100 * (data[20] - '0') + 10 * (data[21] - '0') + (data[22] - '0');

    std::int64_t pos = kFileHeaderSize;
    for (int i = 0; i < kBlockCount; ++i)
    {
        Block& block = result.blocks[i];
        // Set before the tests, so each early return already names the record it stopped at.
        result.blocksExamined = i + 1;
        result.failedBlock = i;

        if (fileSize - pos < kBlockHeaderSize)
        {
            result.verdict = Verdict::truncatedBlock;
            return result;
        }
        // The 36 header bytes are known to be present here. The fields are filled before the tag
        // is judged, so a rejected record can still be inspected. tag must have at least kTagSize
        // readable bytes.
        const std::uint8_t* record = data + pos;
        block.tagMatches = std::memcmp(record, tag, kTagSize) == 0;
        block.identifier = asciiHexToInt(record + 20, 4);
        block.enabled = record[15] == 'Y';
        block.length = readLE32(record + 32);
        block.dataOffset = pos + kBlockHeaderSize;
        if (! block.tagMatches)
        {
            result.verdict = Verdict::badTag;
            return result;
        }
        // Compared before any offset is formed from the length, so nothing can overflow.
        if (fileSize - block.dataOffset < static_cast<std::int64_t>(block.length) + kChecksumSize)
        {
            result.verdict = Verdict::truncatedBlock;
            return result;
        }
        const std::uint8_t* blockData = data + block.dataOffset;
        block.computedChecksum = crc16(blockData, block.length);
        // The checksum follows the data low byte first: 0x21 0x10 is 0x1021. It covers the data
        // only, not the record's header.
        block.storedChecksum = static_cast<std::uint16_t>(blockData[block.length] | (blockData[block.length + 1] << 8));
        if (block.computedChecksum != block.storedChecksum)
        {
            result.verdict = Verdict::badChecksum;
            return result;
        }
        pos = block.dataOffset + block.length + kChecksumSize;
    }

    result.failedBlock = -1;
    // The overhead is 36 + 8 * (36 + 2) = 340 bytes, so a file of 1340 bytes gives 1000. Eight
    // empty blocks give 0.
    result.totalDataLength = fileSize - kOverhead;
    // The order decides which verdict wins: a file with neither data nor a usable version is
    // reported as noData.
    if (result.totalDataLength > kLargestDataLength)
        result.verdict = Verdict::tooLarge;
    else if (result.totalDataLength <= 0)
        result.verdict = Verdict::noData;
    else if (result.version <= 0)
        result.verdict = Verdict::badVersion;
    else
        result.verdict = Verdict::accepted;
    return result;
}

const char* describe(Verdict verdict)
{
    switch (verdict)
    {
        case Verdict::accepted:        return "accepted";
        case Verdict::truncatedHeader: return "the file ends inside its header";
        case Verdict::truncatedBlock:  return "the file ends inside a block record";
        case Verdict::badTag:          return "a block record does not carry the model tag";
        case Verdict::badChecksum:     return "a block's checksum does not match its data";
        case Verdict::badVersion:      return "the version digits give 0 or less";
        case Verdict::noData:          return "the file holds no block data";
        case Verdict::tooLarge:        return "the file holds more data than the block table can describe";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}
}
