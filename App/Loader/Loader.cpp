/*
 * Turns the embedded pictures into toolkit images once, when the single instance is built, and
 * hands out pointers to them. Load finds the bytes through the resource table and passes them to
 * decodeEmbedded, which tries the toolkit's own decoders and cache before decodeBitmap. A picture
 * that fails to decode stays an invalid image, which getImage reports as null.
 */
#include "Loader.h"

#include "Binary.h"

#include <algorithm>
#include <cstring>

const ResourceEntry imageList[1] = {
    { &warning_png_pointer, &warning_png_length },
};
// Load reads entries through this pointer and checks the index against kImageCount alone, so the
// array behind it needs at least that many entries.
const ResourceEntry* pimageList = imageList;

std::unique_ptr<ImageLoader> ImageLoader::m_pinstance;

// ---------------------------------------------------------------- ImageLoader

namespace
{
constexpr std::size_t kBitmapPixelOffset = 54;  // 14-byte file header + 40-byte information header
// Bounds the pixel memory to what an image can address.
constexpr std::uint64_t kMaxBitmapPixels = 0x7FFFFFFF / 4;

juce::Image decodeEmbedded(const unsigned char* data, std::size_t size)
{
    // The toolkit's cache keys pictures from memory by their address, which is
    // fixed for embedded data, so a bitmap goes in under the same key.
    auto image = juce::ImageCache::getFromMemory(data, static_cast<int>(size));
    if (image.isValid())
        return image;

    // Reached only for bytes the toolkit could not decode. A failed result is not cached, so a
    // later call tries again.
    image = ImageLoader::decodeBitmap(data, size);
    if (image.isValid())
        juce::ImageCache::addImageToCache(image, static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_int>(data)));
    return image;
}
}

ImageLoader::ImageLoader()
{
    for (unsigned i = 0; i < kImageCount; ++i)
        Load(i, &m_images[i]);
}

void ImageLoader::createInstance()
{
    if (m_pinstance == nullptr)
        m_pinstance.reset(new ImageLoader());
}

ImageLoader* ImageLoader::getInstance()
{
    if (m_pinstance == nullptr)
        createInstance();
    return m_pinstance.get();
}

// Destroys the images too, so pointers from getInstance and getImage end here; the next
// getInstance decodes anew.
void ImageLoader::releaseInstance()
{
    m_pinstance.reset();
}

void ImageLoader::Load(unsigned index, juce::Image* out)
{
    // Past this check, out is cleared before anything else can fail, so a bad index or an empty
    // entry leaves an invalid image and not an earlier picture.
    if (out == nullptr)
        return;
    *out = {};

    if (index >= kImageCount)
        return;
    const ResourceEntry& entry = pimageList[index];
    if (entry.pointer == nullptr || *entry.pointer == nullptr || entry.length == nullptr || *entry.length <= 0)
        return;

    *out = decodeEmbedded(*entry.pointer, static_cast<std::size_t>(*entry.length));
}

juce::Image ImageLoader::decodeBitmap(const unsigned char* data, std::size_t size)
{
    // The size test comes first: it covers the header reads below, up to byte 29, and keeps size -
    // kBitmapPixelOffset from wrapping around.
    if (data == nullptr || size < kBitmapPixelOffset || data[0] != 'B' || data[1] != 'M')
        return {};

    const auto bits = juce::ByteOrder::littleEndianShort(data + 28);
    const auto width = static_cast<std::int32_t>(juce::ByteOrder::littleEndianInt(data + 18));
    const auto height = static_cast<std::int32_t>(juce::ByteOrder::littleEndianInt(data + 22));
    if ((bits != 24 && bits != 32) || width <= 0 || height <= 0)
        return {};

    // Multiplied in 64 bits, as two large 32-bit sides would overflow an int.
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels > kMaxBitmapPixels)
        return {};

    const std::size_t bytesPerPixel = bits / 8u;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, and (15 + 3)
    // with the low two bits cleared gives 16.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bytesPerPixel + 3) & ~std::uint64_t { 3 };
    if (stride * static_cast<std::uint64_t>(height) > size - kBitmapPixelOffset)
        return {};

    juce::Image image(bits == 32 ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    juce::Image::BitmapData pixelsOut(image, juce::Image::BitmapData::writeOnly);

    for (int row = 0; row < height; ++row)
    {
        const unsigned char* source = data + kBitmapPixelOffset + static_cast<std::size_t>(row) * stride;
        // The first stored row is the bottom one: with height 10, row 0 goes to y 9 and row 9 to y
        // 0.
        const int y = height - 1 - row;

        for (int x = 0; x < width; ++x, source += bytesPerPixel)
        {
            const juce::uint8 alpha = bits == 32 ? source[3] : juce::uint8 { 0xFF };
            // The file stores blue, green, red and then alpha, hence the reversed indices.
            pixelsOut.setPixelColour(x, y, juce::Colour(source[2], source[1], source[0], alpha));
        }
    }

    return image;
}

juce::Image* ImageLoader::getImage(unsigned index)
{
    if (index >= kImageCount || ! m_images[index].isValid())
        return nullptr;
    return &m_images[index];
}
