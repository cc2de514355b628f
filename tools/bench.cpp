// Prints the updater's speed figures as "name: value" lines.
//
//   validate_vs_read   validating a 16 MiB update file (read + check) against
//                      only reading it; 1.0 would mean the check costs nothing
//   crc_vs_bitwise     the table-driven checksum against the bit-by-bit one
//   roundtrip_per_s    lockstep 64-byte request/answer exchanges per second
//                      through the whole update path
//   roundtrip_vs_raw   the same against a bare socketpair exchange
#include "Bench.h"
#include "ScratchFolder.h"
#include "UpdateFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{

// Builds a synthetic update file in a scratch folder, times reading, validating and checksumming
// it, then hands over to the round-trip benchmarks. The file goes to disk once and is loaded again
// for each read and validate run, so both timings include the same file access. The checksum
// timings use one copy already in memory. Ratios are printed beside the absolute speeds.
std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    file.seekg(0, std::ios::end);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A 16 MiB update file: eight 2 MiB blocks with valid checksums.
std::vector<std::uint8_t> makeUpdateFile()
{
    constexpr std::uint32_t kBlock = 2u << 20;
    std::vector<std::uint8_t> out(36, 0);
    out[20] = '1';
    out[21] = '2';
    out[22] = '3';
    // The fixed seed gives the same data bytes on every run, so figures from different runs
    // compare like with like.
    std::mt19937 random(1);
    for (int i = 0; i < 8; ++i)
    {
        std::vector<std::uint8_t> header(36, ' ');
        std::copy_n("QMX-T4 ", 7, header.begin());
        // The length is stored low byte first: 2 MiB is 0x00200000, so bytes 32 to 35 become 00 00
        // 20 00.
        header[15] = 'Y';
        for (int k = 0; k < 4; ++k)
            header[32 + static_cast<size_t>(k)] = static_cast<std::uint8_t>((kBlock >> (8 * k)) & 0xFF);
        out.insert(out.end(), header.begin(), header.end());
        const size_t dataStart = out.size();
        out.resize(dataStart + kBlock);
        for (size_t k = dataStart; k < out.size(); ++k)
            out[k] = static_cast<std::uint8_t>(random());
        // The checksum covers the block's data only, not its 36-byte header, and follows the data
        // low byte first: 0x1234 is stored as 34 12.
        const std::uint16_t crc = UpdateFile::crc16(out.data() + dataStart, kBlock);
        out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        out.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return out;
}
}

int main()
{
    const ScratchFolder scratch("qmx-bench");
    if (! scratch.isValid())
        return 1;
    const std::string path = scratch.getChildFile("bench.upd").getFullPathName().toStdString();
    {
        // The inner scope frees the 16 MiB buffer before timing starts. The unnamed stream closes
        // at the end of its statement, so the file is complete before it is first read.
        const auto bytes = makeUpdateFile();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    bool accepted = false;
    size_t size = 0;
    const double readSeconds = bestSeconds(7, [&] { size = readFile(path).size(); });
    const double validateSeconds = bestSeconds(7, [&] {
        const auto bytes = readFile(path);
        accepted = UpdateFile::check(bytes.data(), bytes.size()).accepted();
    });
    const auto bytes = readFile(path);
    // Both checksum timings fold their results into this value, and printing it later keeps the
    // compiler from dropping the calls as unused.
    std::uint16_t sink = 0;
    const double crcSeconds = bestSeconds(5, [&] { sink ^= UpdateFile::crc16(bytes.data(), bytes.size()); });
    const double bitwiseSeconds = bestSeconds(1, [&] { sink ^= UpdateFile::crc16Bitwise(bytes.data(), bytes.size()); });

    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("file_mib: %.1f\n", mib);
    std::printf("file_accepted: %d\n", accepted ? 1 : 0);
    std::printf("read_mib_per_s: %.0f\n", mib / readSeconds);
    std::printf("validate_mib_per_s: %.0f\n", mib / validateSeconds);
    // Read time is the numerator: 8 ms to read and 10 ms to validate gives 0.80. The checksum
    // ratio below puts the slower method on top, so there a larger number means a faster table.
    std::printf("validate_vs_read: %.2f\n", readSeconds / validateSeconds);
    std::printf("crc_mib_per_s: %.0f\n", mib / crcSeconds);
    std::printf("crc_bitwise_mib_per_s: %.1f\n", mib / bitwiseSeconds);
    std::printf("crc_vs_bitwise: %.1f\n", bitwiseSeconds / crcSeconds);
    std::printf("crc_sink: %u\n", sink);

    // Only the round trips decide the exit status here; acceptance of the file is just printed.
    return runRoundTripBenchmarks() ? 0 : 1;
}
