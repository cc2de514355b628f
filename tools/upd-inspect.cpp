// upd-inspect FILE: runs the updater's own check of an update file and prints
// what a support person needs to know about it.
//
// Exit status: 0 the updater would accept the file, 1 it would reject it,
// 2 the file cannot be read.
#include "UpdateFile.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
bool readWholeFile(const char* path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (! file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return ! file.bad();
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: upd-inspect FILE\n");
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    if (! readWholeFile(argv[1], bytes))
    {
        std::fprintf(stderr, "upd-inspect: cannot read %s\n", argv[1]);
        return 2;
    }

    const UpdateFile::Result result = UpdateFile::check(bytes.data(), bytes.size());
    if (result.version != -1)
        std::printf("version: %d.%02d\n", result.version / 100, result.version % 100);
    else
        std::printf("version: (no header)\n");
    std::printf("file size: %zu\n", bytes.size());
    std::printf("total data length: %lld\n",
                static_cast<long long>(static_cast<std::int64_t>(bytes.size()) - UpdateFile::kOverhead));
    for (int i = 0; i < result.blocksExamined; ++i)
    {
        const UpdateFile::Block& block = result.blocks[i];
        const bool cutShort = i == result.failedBlock && result.verdict == UpdateFile::Verdict::truncatedBlock;
        std::printf("block %d: tag %s, write %s, length %u", i + 1, block.tagMatches ? "ok" : "WRONG",
                    block.enabled ? "yes" : "no", block.length);
        if (block.tagMatches && ! cutShort)
            std::printf(", checksum stored 0x%04X computed 0x%04X%s", block.storedChecksum, block.computedChecksum,
                        block.storedChecksum == block.computedChecksum ? "" : " MISMATCH");
        std::printf("\n");
    }

    if (! result.accepted())
    {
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
