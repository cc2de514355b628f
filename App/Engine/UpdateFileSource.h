#pragma once

#include "UpdateFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

// The update file as the updater uses it: checked once as a whole, then read
// again block by block for the transfer. Its contents are not kept in memory
// between the two, so each block is read only while its bytes still have the
// checksum they were accepted with.
class UpdateFileSource
{
public:
    // Why the file is not valid.
    enum class Problem
    {
        none,     // the file is valid
        damaged,  // it was read and failed the check, or is too large to describe
        notFound  // it does not exist or cannot be opened
    };

    // No file: not found.
    UpdateFileSource() = default;
    // Checks the file now. Only a regular file is opened (a pipe would wait
    // for a writer), and one larger than the block table can describe is
    // refused before anything is read.
    explicit UpdateFileSource(juce::File file, const char* tag = UpdateFile::kModelTag);

    const juce::File& getFile() const { return m_file; }
    bool isValid() const { return m_problem == Problem::none; }
    Problem getProblem() const { return m_problem; }
    // The check's verdict; truncatedHeader when the file could not be read.
    UpdateFile::Verdict getVerdict() const { return m_verdict; }
    // -1 unless the file is valid.
    int getVersion() const { return m_version; }
    // 0 unless the file is valid.
    std::uint32_t getTotalDataLength() const { return m_totalDataLength; }
    // What the check found for each of the eight blocks (0 to 7).
    const UpdateFile::Block& getBlock(int block) const;

    // The file as one transfer reads it: opened once, when the transfer
    // starts, and read at each block's offset from that same descriptor to
    // the end, so that a path replaced meanwhile (by another file, a pipe)
    // changes nothing; bytes changed in place are still caught by the
    // checksums. Opened without waiting and only when it is a regular file:
    // a file that vanished or became something else fails every read.
    class Opened
    {
    public:
        ~Opened();
        Opened(Opened&& other) noexcept;
        Opened& operator=(Opened&&) = delete;
        Opened(const Opened&) = delete;
        Opened& operator=(const Opened&) = delete;

        bool isOpen() const { return m_fd >= 0; }
        // Whether the file still holds every flagged block with the
        // checksum it was accepted with; readingBlock, when set, hears of
        // each block (1 to 8) before it is read.
        bool unchangedSinceCheck(const std::function<void(int)>& readingBlock = {}) const;
        // The block's data (block 0 to 7) read again: false when it cannot
        // be read whole or no longer has its checksum.
        bool readBlock(int block, std::vector<std::uint8_t>& data) const;

    private:
        friend class UpdateFileSource;
        Opened(const UpdateFileSource& source, int fd) : m_source(source), m_fd(fd) {}

        const UpdateFileSource& m_source;
        int m_fd = -1;
    };

    // Opens the file for a transfer; not open unless the file is valid.
    // The source must outlive what it returns.
    Opened openForTransfer() const;

    // The same, each on the file opened again.
    bool unchangedSinceCheck(const std::function<void(int)>& readingBlock = {}) const;
    bool readBlock(int block, std::vector<std::uint8_t>& data) const;

private:
    juce::File m_file;
    Problem m_problem = Problem::notFound;
    UpdateFile::Verdict m_verdict = UpdateFile::Verdict::truncatedHeader;
    int m_version = -1;
    std::uint32_t m_totalDataLength = 0;
    UpdateFile::Block m_blocks[UpdateFile::kBlockCount];
};
