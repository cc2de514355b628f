// Writes the fuzzers' seed inputs into FOLDER/update_file, FOLDER/text_table
// and FOLDER/bitmap: update files made by the tests' builder, the embedded
// text tables, and bitmaps made from the embedded warning picture.
//   fuzz_seeds FOLDER
#include "Binary.h"
#include "UpdBuilder.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// An existing folder is accepted and an existing file is replaced, so the seeds can be written
// again into the same place.
bool write(const juce::File& folder, const juce::String& name, const void* bytes, std::size_t size)
{
    if (! folder.createDirectory())
        return false;
    return folder.getChildFile(name).replaceWithData(bytes, size);
}

// Low byte first: 0x1234 is stored as 34 12. Bits above the sixteenth are dropped, and the caller
// must have made room for both bytes.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    put16(out, at, v & 0xFFFF);
    put16(out, at + 2, v >> 16);
}

// An uncompressed bitmap of the picture, bottom row first.
std::vector<std::uint8_t> bitmapOf(const juce::Image& image, int bits)
{
    const auto width = static_cast<std::uint32_t>(image.getWidth());
    const auto height = static_cast<std::uint32_t>(image.getHeight());
    const std::uint32_t bytesPerPixel = static_cast<std::uint32_t>(bits) / 8;
    // Bitmap rows are padded to a multiple of four bytes: a width of 5 at 24 bits needs 15 bytes
    // and gets 16. Rows of 32-bit pixels need no padding.
    const std::uint32_t stride = (width * bytesPerPixel + 3) & ~3u;
    // 54 is the 14-byte file header plus the 40-byte information header. The zero fill also
    // supplies the row padding and the fields not set below, among them the compression field,
    // where zero means uncompressed.
    std::vector<std::uint8_t> out(54 + stride * height, 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(out.size()));
    put32(out, 10, 54);
    put32(out, 14, 40);
    put32(out, 18, width);
    // A positive height tells a reader that the bottom row comes first, which the pixel loop must
    // match.
    put32(out, 22, height);
    put16(out, 26, 1);
    put16(out, 28, static_cast<std::uint32_t>(bits));
    put32(out, 34, stride * height);

    for (std::uint32_t row = 0; row < height; ++row)
        for (std::uint32_t x = 0; x < width; ++x)
        {
            const auto colour = image.getPixelAt(static_cast<int>(x), static_cast<int>(height - 1 - row));
            auto* p = out.data() + 54 + row * stride + x * bytesPerPixel;
            p[0] = colour.getBlue();
            p[1] = colour.getGreen();
            p[2] = colour.getRed();
            // At 24 bits a fourth byte would fall on the next pixel, or past the buffer at the
            // very end.
            if (bits == 32)
                p[3] = colour.getAlpha();
        }
    return out;
}
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    // A relative FOLDER is resolved against the working directory, while an absolute one is used
    // as it is.
    const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    bool ok = true;

    const auto updateFolder = root.getChildFile("update_file");
    const auto writeUpdate = [&](const char* name, const UpdBuilder& builder) {
        const auto bytes = builder.build();
        // The write stands before "&& ok", so one failure is remembered without keeping the later
        // seeds from being written.
        ok = write(updateFolder, name, bytes.data(), bytes.size()) && ok;
    };
    writeUpdate("valid", UpdBuilder());
    writeUpdate("version_001", UpdBuilder().version(1));
    writeUpdate("version_000", UpdBuilder().version(0));
    writeUpdate("empty_blocks", UpdBuilder().blockLengths({ 0, 0, 0, 5, 0, 0, 0, 0 }, 0x08));
    writeUpdate("unflagged", UpdBuilder().blockLengths({ 3, 70, 1, 64, 62, 0, 2, 9 }, 0x5A));
    writeUpdate("trailing", UpdBuilder().trailing({ 1, 2, 3, 4 }));
    {
        // Each damaged file starts from a fresh builder, so it carries a single fault and the
        // check is not stopped earlier by another.
        UpdBuilder badChecksum;
        badChecksum.at(5).corruptChecksum = true;
        writeUpdate("bad_checksum", badChecksum);
        UpdBuilder badTag;
        // The tag keeps its seven characters and differs only in case, so a comparison that
        // ignored case would let it through.
        badTag.at(2).tag = "qmx-t4 ";
        writeUpdate("bad_tag", badTag);
        UpdBuilder longLength;
        // 0x7FFFFFF0 is 2147483632, which still fits a signed 32-bit integer, but adding the 38
        // bytes of record and checksum no longer does. The seed leads the fuzzer to the length
        // arithmetic.
        longLength.at(7).lengthOverride = 0x7FFFFFF0;
        writeUpdate("overlong_length", longLength);
    }

    const auto tableFolder = root.getChildFile("text_table");
    const struct
    {
        const char* name;
        const unsigned char* bytes;
        int length;
    } tables[] = {
        { "english", english_txt_array, english_txt_length },
        { "french", french_txt_array, french_txt_length },
        { "german", german_txt_array, german_txt_length },
        { "spanish", spanish_txt_array, spanish_txt_length },
        { "italian", italian_txt_array, italian_txt_length },
        { "dutch", dutch_txt_array, dutch_txt_length },
        { "russian", russian_txt_array, russian_txt_length },
        { "portuguese", portuguese_txt_array, portuguese_txt_length },
        { "simplified_chinese", simplified_chinese_txt_array, simplified_chinese_txt_length },
        { "traditional_chinese", traditional_chinese_txt_array, traditional_chinese_txt_length },
        { "korean", korean_txt_array, korean_txt_length },
        { "japanese", japanese_txt_array, japanese_txt_length },
        { "language", language_txt_array, language_txt_length },
    };
    for (const auto& table : tables)
        ok = write(tableFolder, table.name, table.bytes, static_cast<std::size_t>(table.length)) && ok;

    const auto bitmapFolder = root.getChildFile("bitmap");
    const auto warning = juce::ImageFileFormat::loadFrom(warning_png_array, static_cast<std::size_t>(warning_png_length));
    // Tested before any bitmap is made, since an invalid image has no pixels to copy. The update
    // files and text tables have been written by then.
    if (! warning.isValid())
    {
        std::fprintf(stderr, "fuzz_seeds: the warning picture does not decode\n");
        return 1;
    }
    for (const int bits : { 24, 32 })
    {
        const auto whole = bitmapOf(warning, bits);
        ok = write(bitmapFolder, "warning_" + juce::String(bits), whole.data(), whole.size()) && ok;
        // Width 3 gives rows padded from 9 to 12 bytes.
        const auto corner = bitmapOf(warning.getClippedImage({ 20, 20, 3, 2 }), bits);
        // With the whole 3 by 2 area inside the picture, both depths give 78 bytes, 54 of headers
        // and two rows of 12. Only the 24-bit rows contain padding.
        ok = write(bitmapFolder, "corner_" + juce::String(bits), corner.data(), corner.size()) && ok;
    }

    if (! ok)
        std::fprintf(stderr, "fuzz_seeds: cannot write into %s\n", root.getFullPathName().toRawUTF8());
    // Exit code 1 means that a seed is missing, and 2 is kept for wrong usage.
    return ok ? 0 : 1;
}
