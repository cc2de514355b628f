// Fuzzes the picture loader's bitmap decoder. Any bytes go to the decoder;
// those that start like a bitmap also go through the loader's whole path (the
// toolkit's decoders, which take no bitmap, then the decoder and the image
// cache). The result is compared with the header read here: a picture only
// for a 24- or 32-bit bitmap with every row present, of the declared size,
// bottom row first.
#include "Loader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "bitmap decoder: %s\n", what);
    std::abort();
}

std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Expected
{
    bool valid = false;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    std::uint64_t stride = 0;
};

Expected readHeader(const std::uint8_t* data, std::size_t size)
{
    Expected e;
    if (size < 54 || data[0] != 'B' || data[1] != 'M')
        return e;
    const int bits = data[28] | (data[29] << 8);
    const auto width = static_cast<std::int32_t>(le32(data + 18));
    const auto height = static_cast<std::int32_t>(le32(data + 22));
    if ((bits != 24 && bits != 32) || width <= 0 || height <= 0)
        return e;
    e.bytesPerPixel = bits / 8;
    e.stride = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(e.bytesPerPixel) + 3) / 4 * 4;
    if (e.stride * static_cast<std::uint64_t>(height) > size - 54)
        return e;
    e.valid = true;
    e.width = width;
    e.height = height;
    return e;
}

void expectPixel(const juce::Image& image, const Expected& e, const std::uint8_t* data, int storedRow, int x)
{
    const std::uint8_t* p = data + 54 + static_cast<std::uint64_t>(storedRow) * e.stride
                          + static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(e.bytesPerPixel);
    const auto colour = image.getPixelAt(x, e.height - 1 - storedRow);
    const std::uint8_t alpha = e.bytesPerPixel == 4 ? p[3] : 0xFF;
    if (colour.getAlpha() != alpha)
        fail("a pixel's alpha differs from the file's");
    // Colour channels are kept premultiplied, so compare them only where opaque.
    if (alpha == 0xFF && (colour.getRed() != p[2] || colour.getGreen() != p[1] || colour.getBlue() != p[0]))
        fail("a pixel's colour differs from the file's");
}

void compare(const juce::Image& image, const Expected& e, const std::uint8_t* data)
{
    if (image.isValid() != e.valid)
        fail(e.valid ? "a sound bitmap was refused" : "a picture from bytes that are no sound bitmap");
    if (! e.valid)
        return;
    if (image.getWidth() != e.width || image.getHeight() != e.height)
        fail("the picture's size differs from the header's");
    expectPixel(image, e, data, 0, 0);
    expectPixel(image, e, data, e.height - 1, e.width - 1);
    expectPixel(image, e, data, e.height / 2, e.width / 2);
}

const unsigned char* fuzzedBytes = nullptr;
int fuzzedLength = 0;
const ResourceEntry fuzzedEntry[1] = { { &fuzzedBytes, &fuzzedLength } };
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::MessageManager::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The pictures are small; the limit keeps pixel memory within reason.
    if (size > 1 << 20)
        return 0;

    const auto expected = readHeader(data, size);
    compare(ImageLoader::decodeBitmap(data, size), expected, data);

    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
    {
        fuzzedBytes = data;
        fuzzedLength = static_cast<int>(size);
        pimageList = fuzzedEntry;
        juce::Image image;
        ImageLoader::Load(0, &image);
        compare(image, expected, data);
        image = {};
        // The cache keys pictures by their address, which the next input may share.
        juce::ImageCache::releaseUnusedImages();
    }
    return 0;
}
