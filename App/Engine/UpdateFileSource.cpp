/*
 * Checks an update file once in full, keeps the block table and drops the bytes, then reads blocks
 * from disk again on request. The constructor fixes the state that the later methods rely on:
 * unchangedSinceCheck and readBlock refuse unless it ended valid, then seek to the recorded
 * offsets and compare with the recorded checksums. Each opens its own stream, so no file handle
 * outlives a call.
 */
#include "UpdateFileSource.h"

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace
{
bool isRegularFile(const juce::File& file)
{
    // The error_code overload reports a missing or unreachable path as false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(file.getFullPathName().toStdString(), error);
}

// Reads exactly length bytes from where the stream stands.
bool readExactly(juce::InputStream& stream, std::uint8_t* destination, std::int64_t length)
{
    // A short read just continues the loop, while 0 or a negative count before the end is a
    // failure. Chunks are capped at 1 GiB because read takes an int. A length of 0 succeeds
    // without reading.
    for (std::int64_t done = 0; done < length;)
    {
        const int chunk = static_cast<int>(juce::jmin<std::int64_t>(length - done, 1 << 30));
        const int got = stream.read(destination + done, chunk);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}
}

UpdateFileSource::UpdateFileSource(juce::File file, const char* tag)
    : m_file(std::move(file))
{
    if (! isRegularFile(m_file))
        return;
    juce::FileInputStream stream(m_file);
    if (! stream.openedOk())
        return;

    // Set ahead of the reading, so that every return from here on reports damaged rather than
    // notFound.
    m_problem = Problem::damaged;
    const juce::int64 size = stream.getTotalLength();
    if (size < 0 || size > UpdateFile::kLargestFileSize)
    {
        m_verdict = UpdateFile::Verdict::tooLarge;
        return;
    }
    // A failed allocation gives null here instead of an exception, and leaves the verdict at
    // truncatedHeader.
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[static_cast<size_t>(size) + 1]);
    if (bytes == nullptr || ! readExactly(stream, bytes.get(), size))
        return;

    const UpdateFile::Result result = UpdateFile::check(bytes.get(), static_cast<size_t>(size), tag);
    m_verdict = result.verdict;
    // Copied whatever the verdict, so getBlock can show how far a refused file got.
    for (int i = 0; i < UpdateFile::kBlockCount; ++i)
        m_blocks[i] = result.blocks[i];
    if (result.accepted() && result.version > 0 && result.totalDataLength > 0)
    {
        m_problem = Problem::none;
        m_version = result.version;
        m_totalDataLength = static_cast<std::uint32_t>(result.totalDataLength);
    }
}

const UpdateFile::Block& UpdateFileSource::getBlock(int block) const
{
    // Out-of-range indexes are clamped: -1 gives block 0 and 9 gives block 7.
    return m_blocks[juce::jlimit(0, UpdateFile::kBlockCount - 1, block)];
}

// Read piece by piece, each byte once.
bool UpdateFileSource::unchangedSinceCheck(const std::function<void(int)>& readingBlock) const
{
    if (! isValid())
        return false;
    juce::FileInputStream stream(m_file);
    if (! stream.openedOk())
        return false;
    std::vector<std::uint8_t> piece(64 * 1024);
    for (int i = 0; i < UpdateFile::kBlockCount; ++i)
    {
        const UpdateFile::Block& block = m_blocks[i];
        if (! block.enabled)
            continue;
        if (readingBlock)
            readingBlock(i + 1);
        if (! stream.setPosition(block.dataOffset))
            return false;
        // Carried from piece to piece through crc16Table, since crc16 always starts from 0. Pieces
        // may have any size, so short reads do no harm.
        std::uint16_t crc = 0;
        for (std::uint32_t left = block.length; left > 0;)
        {
            const int got = stream.read(piece.data(), static_cast<int>(juce::jmin<std::uint32_t>(left, piece.size())));
            if (got <= 0)
                return false;
            crc = UpdateFile::crc16Table(crc, piece.data(), static_cast<std::size_t>(got));
            left -= static_cast<std::uint32_t>(got);
        }
        if (crc != block.computedChecksum)
            return false;
    }
    return true;
}

bool UpdateFileSource::readBlock(int index, std::vector<std::uint8_t>& data) const
{
    if (! isValid() || index < 0 || index >= UpdateFile::kBlockCount)
        return false;
    const UpdateFile::Block& block = m_blocks[index];
    juce::FileInputStream stream(m_file);
    // Replaces whatever the caller had in data. After a false result the contents may be zeros or
    // partial, and must not be used.
    data.assign(block.length, 0);
    return stream.openedOk() && stream.setPosition(block.dataOffset)
        && readExactly(stream, data.data(), block.length)
        && UpdateFile::crc16(data.data(), data.size()) == block.computedChecksum;
}
