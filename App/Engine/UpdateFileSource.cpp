/*
 * Checks an update file on disk and later reads its blocks again for a transfer. The constructor
 * loads the whole file into a temporary buffer, runs UpdateFile::check on it and keeps only the
 * verdict and the block table. Opened then uses that table's offsets, lengths and computed
 * checksums to read from a descriptor of its own and to compare what it finds. The source's own
 * read methods go through a short-lived Opened, so both routes apply the same tests.
 */
#include "UpdateFileSource.h"

#include <cerrno>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Opens path for reading without waiting (a pipe or a device would wait for
// a writer or block a read), and only when it is a regular file; -1
// otherwise.
int openRegularFile(const juce::File& file)
{
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    // The type is asked of the open descriptor, not of the path, so the answer holds for the very
    // file that will be read.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || ! S_ISREG(status.st_mode))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly length bytes at offset.
bool readExactlyAt(int fd, std::int64_t offset, std::uint8_t* destination, std::int64_t length)
{
    // pread may deliver less than asked, hence the loop. An interrupted call is repeated; an end
    // of file before length bytes is a failure. A length of 0 succeeds without reading. Since
    // pread ignores the file position, calls can come in any order.
    for (std::int64_t done = 0; done < length;)
    {
        const auto chunk = static_cast<size_t>(juce::jmin<std::int64_t>(length - done, 1 << 30));
        const ssize_t got = ::pread(fd, destination + done, chunk, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Closes on leaving.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
}

UpdateFileSource::UpdateFileSource(juce::File file, const char* tag)
    : m_file(std::move(file))
{
    const Descriptor opened { openRegularFile(m_file) };
    if (opened.fd < 0)
        return;

    // From here on each early return means damaged; only an accepted result turns it into none.
    m_problem = Problem::damaged;
    struct stat status {};
    const std::int64_t size = ::fstat(opened.fd, &status) == 0 ? status.st_size : -1;
    if (size < 0 || size > UpdateFile::kLargestFileSize)
    {
        m_verdict = UpdateFile::Verdict::tooLarge;
        return;
    }
    // The extra byte keeps the allocation non-empty for an empty file. nothrow turns a lack of
    // memory into a null pointer, handled like a failed read.
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[static_cast<size_t>(size) + 1]);
    if (bytes == nullptr || ! readExactlyAt(opened.fd, 0, bytes.get(), size))
        return;

    const UpdateFile::Result result = UpdateFile::check(bytes.get(), static_cast<size_t>(size), tag);
    m_verdict = result.verdict;
    // Copied for a rejected file too; blocks after the failing one keep their defaults.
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
    // Out-of-range numbers are clamped: -3 gives block 0, 12 gives block 7.
    return m_blocks[juce::jlimit(0, UpdateFile::kBlockCount - 1, block)];
}

UpdateFileSource::Opened UpdateFileSource::openForTransfer() const
{
    return Opened(*this, isValid() ? openRegularFile(m_file) : -1);
}

bool UpdateFileSource::unchangedSinceCheck(const std::function<void(int)>& readingBlock) const
{
    return openForTransfer().unchangedSinceCheck(readingBlock);
}

bool UpdateFileSource::readBlock(int block, std::vector<std::uint8_t>& data) const
{
    return openForTransfer().readBlock(block, data);
}

UpdateFileSource::Opened::Opened(Opened&& other) noexcept
    : m_source(other.m_source), m_fd(other.m_fd)
{
    // Otherwise both destructors would close the same number, which by then might belong to
    // another file.
    other.m_fd = -1;
}

UpdateFileSource::Opened::~Opened()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Read piece by piece, each byte once.
bool UpdateFileSource::Opened::unchangedSinceCheck(const std::function<void(int)>& readingBlock) const
{
    if (m_fd < 0)
        return false;
    // A block of 150000 bytes is read as 65536, 65536 and 18928, with crc carried from piece to
    // piece, so the outcome equals one run over the whole block.
    std::vector<std::uint8_t> piece(64 * 1024);
    for (int i = 0; i < UpdateFile::kBlockCount; ++i)
    {
        const UpdateFile::Block& block = m_source.m_blocks[i];
        if (! block.enabled)
            continue;
        if (readingBlock)
            readingBlock(i + 1);
        std::uint16_t crc = 0;
        for (std::uint32_t done = 0; done < block.length;)
        {
            const auto count = juce::jmin<std::uint32_t>(block.length - done, static_cast<std::uint32_t>(piece.size()));
            if (! readExactlyAt(m_fd, block.dataOffset + done, piece.data(), count))
                return false;
            crc = UpdateFile::crc16Table(crc, piece.data(), count);
            done += count;
        }
        if (crc != block.computedChecksum)
            return false;
    }
    return true;
}

bool UpdateFileSource::Opened::readBlock(int index, std::vector<std::uint8_t>& data) const
{
    if (m_fd < 0 || index < 0 || index >= UpdateFile::kBlockCount)
        return false;
    const UpdateFile::Block& block = m_source.m_blocks[index];
    // On failure data may hold zeros or part of the block, so it is meaningful only after true.
    // The enabled flag is not consulted here.
    data.assign(block.length, 0);
    return readExactlyAt(m_fd, block.dataOffset, data.data(), block.length)
        && UpdateFile::crc16(data.data(), data.size()) == block.computedChecksum;
}
