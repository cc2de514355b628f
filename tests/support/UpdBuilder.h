#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Builds update files for tests: valid by default, with chosen version,
// write flags and block contents; each fault is one call away.
class UpdBuilder
{
public:
    struct Block
    {
        std::vector<std::uint8_t> data;
        bool enabled = true;
        std::string tag = "QMX-T4 ";
        std::string identifier = "0A1f";
        bool corruptChecksum = false;
        std::int64_t lengthOverride = -1; // written instead of data.size() when >= 0
    };

    UpdBuilder();

    UpdBuilder& version(int v);                      // three decimal digits
    UpdBuilder& versionDigits(const char digits[3]); // any three bytes
    UpdBuilder& block(int index, std::vector<std::uint8_t> data, bool enabled = true);
    UpdBuilder& blockLengths(const std::array<std::uint32_t, 8>& lengths, std::uint8_t enabledMask = 0xFF);
    Block& at(int index) { return m_blocks[static_cast<size_t>(index)]; }
    UpdBuilder& trailing(std::vector<std::uint8_t> bytes);

    std::vector<std::uint8_t> build() const;
    bool writeTo(const std::string& path) const;

    // Deterministic, recognisable bytes for block `index`.
    static std::vector<std::uint8_t> pattern(int index, std::uint32_t length);

private:
    std::array<char, 3> m_digits { '1', '2', '3' };
    std::array<Block, 8> m_blocks;
    std::vector<std::uint8_t> m_trailing;
};
