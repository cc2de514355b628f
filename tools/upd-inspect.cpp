// upd-inspect [--] FILE: runs the updater's own check of an update file and
// prints what a support person needs to know about it.
//
// Exit status: 0 the updater would accept the file, 1 it would reject it,
// 2 the file cannot be read or the command line is wrong.
#include "CommandLine.h"
#include "UpdateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{
// Shared by the help on stdout and the error messages on stderr, so both show the same syntax. It
// ends with its own newline.
constexpr char kUsage[] = "usage: upd-inspect [--] FILE\n";

void printHelp()
{
    std::printf("%s"
                "Checks an update file exactly as the updater does and lists its blocks.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "      --version  show the version and exit\n"
                "\n"
                "Exit status: 0 accepted, 1 rejected, 2 not readable or wrong usage.\n",
                kUsage);
}

// Reads the whole file; on failure answers why.
bool readWholeFile(const char* path, std::vector<std::uint8_t>& bytes, std::string& reason)
{
    // The file is closed on each return below; unique_ptr doesn't call fclose when fopen gave
    // null.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path, "rb"), &std::fclose);
    if (file == nullptr)
    {
        reason = std::strerror(errno);
        return false;
    }
    std::uint8_t chunk[65536];
    // A short read ends the loop, whether from end of file or an error. A file of exactly 65536
    // bytes takes two passes: the first fills the chunk, the second gets 0 and stops.
    for (;;)
    {
        const size_t got = std::fread(chunk, 1, sizeof(chunk), file.get());
        if (got > 0)
        {
            try
            {
                bytes.insert(bytes.end(), chunk, chunk + got);
            }
            catch (const std::bad_alloc&)
            {
                reason = "not enough memory";
                return false;
            }
        }
        if (got < sizeof(chunk))
            break;
    }
    // fread's count can't tell an error from the end of the file, so the stream is asked before
    // the bytes count as complete.
    if (std::ferror(file.get()) != 0)
    {
        // The C standard doesn't require fread to set errno, hence the fallback text. The test
        // relies on main clearing errno before the call.
        reason = errno != 0 ? std::strerror(errno) : "read error";
        return false;
    }
    return true;
}
}

int main(int argc, char** argv)
{
    enum Option { kHelp, kVersion };
    std::string path;
    CommandLine line(argc, argv, { { kHelp, "--help", "-h" }, { kVersion, "--version", nullptr } });
    // Items take effect in command line order, and the file is opened only after the loop. "FILE
    // --help" therefore prints the help and returns 0 without reading FILE.
    for (CommandLine::Item item; line.next(item);)
    {
        using Kind = CommandLine::Item::Kind;
        if (item.kind == Kind::option && item.id == kHelp)
        {
            printHelp();
            return 0;
        }
        // Help has already returned, so the option left here is kVersion. A new option needs its
        // own test above this one.
        if (item.kind == Kind::option)
        {
            std::printf("upd-inspect %s\n", JUCE_APPLICATION_VERSION_STRING);
            return 0;
        }
        if (item.kind != Kind::operand)
        {
            std::fprintf(stderr, "upd-inspect: unknown option %s\n%s", item.text.c_str(), kUsage);
            return 2;
        }
        // An empty path stands for "no file given yet", both here and after the loop.
        if (! path.empty())
        {
            std::fprintf(stderr, "upd-inspect: only one file can be inspected\n%s", kUsage);
            return 2;
        }
        path = item.text;
    }
    if (path.empty())
    {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }

    std::vector<std::uint8_t> bytes;
    std::string reason;
    errno = 0;
    if (! readWholeFile(path.c_str(), bytes, reason))
    {
        std::fprintf(stderr, "upd-inspect: cannot read %s: %s\n", path.c_str(), reason.c_str());
        return 2;
    }

    const UpdateFile::Result result = UpdateFile::check(bytes.data(), bytes.size());
    // A version of -1 marks a file whose header gave none; the rest of the report is still
    // printed.
    if (result.version != -1)
        std::printf("version: %s\n", UpdateFile::versionText(result.version).c_str());
    else
        std::printf("version: (no header)\n");
    std::printf("file size: %zu\n", bytes.size());
    // The size is made signed before the subtraction, so a file 10 bytes shorter than kOverhead
    // shows -10 and not a huge number.
    std::printf("total data length: %lld\n",
                static_cast<long long>(static_cast<std::int64_t>(bytes.size()) - UpdateFile::kOverhead));
    for (int i = 0; i < result.blocksExamined; ++i)
    {
        const UpdateFile::Block& block = result.blocks[i];
        // failedBlock is an index from 0, like i, while the printed numbers start at 1: index 0
        // appears as "block 1".
        const bool cutShort = i == result.failedBlock && result.verdict == UpdateFile::Verdict::truncatedBlock;
        std::printf("block %d: tag %s, write %s, length %u", i + 1, block.tagMatches ? "ok" : "WRONG",
                    block.enabled ? "yes" : "no", block.length);
        // Checksums are shown only for a block with the right tag that isn't the one cut short.
        if (block.tagMatches && ! cutShort)
            std::printf(", checksum stored 0x%04X computed 0x%04X%s", block.storedChecksum, block.computedChecksum,
                        block.storedChecksum == block.computedChecksum ? "" : " MISMATCH");
        std::printf("\n");
    }

    if (! result.accepted())
    {
        // A negative failedBlock means the verdict belongs to no single block, so no number is
        // printed.
        if (result.failedBlock >= 0)
            std::fprintf(stderr, "upd-inspect: rejected: block %d: %s\n", result.failedBlock + 1,
                         UpdateFile::describe(result.verdict));
        else
            std::fprintf(stderr, "upd-inspect: rejected: %s\n", UpdateFile::describe(result.verdict));
        return 1;
    }
    std::printf("accepted\n");
    return 0;
}
