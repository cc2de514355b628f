/*
 * Assembles an update image in memory: a 36-byte file header, eight blocks that each carry their
 * own header and checksum, then any trailing bytes. The setters just store state and return the
 * builder so that calls can be chained. Lengths and checksums are worked out in build(), so blocks
 * can be edited through at() in any order before it. writeTo() runs build() and writes the result
 * as a binary file.
 */
#include "UpdBuilder.h"

#include "UpdateFile.h"

#include <fstream>

UpdBuilder::UpdBuilder()
{
    // Block i starts with 10 + i bytes, so the default blocks differ in length (10 to 17) as well
    // as in content.
    for (int i = 0; i < 8; ++i)
        m_blocks[static_cast<size_t>(i)].data = pattern(i, static_cast<std::uint32_t>(10 + i));
}

UpdBuilder& UpdBuilder::version(int v)
{
    // Keeps the last three decimal digits: 7 is stored as "007" and 1234 as "234".
    m_digits = { static_cast<char>('0' + (v / 100) % 10), static_cast<char>('0' + (v / 10) % 10),
                 static_cast<char>('0' + v % 10) };
    return *this;
}

UpdBuilder& UpdBuilder::versionDigits(const char digits[3])
{
    m_digits = { digits[0], digits[1], digits[2] };
    return *this;
}

UpdBuilder& UpdBuilder::block(int index, std::vector<std::uint8_t> data, bool enabled)
{
    at(index).data = std::move(data);
    at(index).enabled = enabled;
    return *this;
}

UpdBuilder& UpdBuilder::blockLengths(const std::array<std::uint32_t, 8>& lengths, std::uint8_t enabledMask)
{
    // Bit i of the mask enables block i, so 0x05 enables blocks 0 and 2. Tags, identifiers and
    // faults set earlier stay.
    for (int i = 0; i < 8; ++i)
        block(i, pattern(i, lengths[static_cast<size_t>(i)]), (enabledMask >> i) & 1);
    return *this;
}

UpdBuilder& UpdBuilder::trailing(std::vector<std::uint8_t> bytes)
{
    m_trailing = std::move(bytes);
    return *this;
}

std::vector<std::uint8_t> UpdBuilder::pattern(int index, std::uint32_t length)
{
    std::vector<std::uint8_t> bytes(length);
    // Without the i >> 8 term the bytes would repeat every 256, and data shifted by that much
    // would go unnoticed. Block 1 starts 31, 38, 45.
    for (std::uint32_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::uint32_t>(index) * 31 + (i >> 8)) & 0xFF);
    return bytes;
}

std::vector<std::uint8_t> UpdBuilder::build() const
{
    std::vector<std::uint8_t> out(36, 0);
    for (int i = 0; i < 20; ++i)
        out[static_cast<size_t>(i)] = static_cast<std::uint8_t>('A' + i);
    out[20] = static_cast<std::uint8_t>(m_digits[0]);
    out[21] = static_cast<std::uint8_t>(m_digits[1]);
    out[22] = static_cast<std::uint8_t>(m_digits[2]);

    for (const Block& b : m_blocks)
    {
        // Fields not filled below stay spaces; a tag over 7 characters or an identifier over 4 is
        // cut.
        std::vector<std::uint8_t> header(36, ' ');
        for (size_t k = 0; k < 7 && k < b.tag.size(); ++k)
            header[k] = static_cast<std::uint8_t>(b.tag[k]);
        header[15] = b.enabled ? 'Y' : 'N';
        for (size_t k = 0; k < 4 && k < b.identifier.size(); ++k)
            header[20 + k] = static_cast<std::uint8_t>(b.identifier[k]);
        // An override changes the length field alone: the data written and its checksum still
        // cover the real bytes.
        const auto length = static_cast<std::uint32_t>(b.lengthOverride >= 0 ? b.lengthOverride
                                                                              : static_cast<std::int64_t>(b.data.size()));
        // Little-endian: a length of 300 is stored as 2C 01 00 00.
        for (int k = 0; k < 4; ++k)
            header[32 + static_cast<size_t>(k)] = static_cast<std::uint8_t>((length >> (8 * k)) & 0xFF);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), b.data.begin(), b.data.end());
        std::uint16_t crc = UpdateFile::crc16Bitwise(b.data.data(), b.data.size());
        if (b.corruptChecksum)
            crc ^= 0x0100;
        out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        out.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    out.insert(out.end(), m_trailing.begin(), m_trailing.end());
    return out;
}

bool UpdBuilder::writeTo(const std::string& path) const
{
    const std::vector<std::uint8_t> bytes = build();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}
