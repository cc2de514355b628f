#pragma once

#include "includes.h"
#include "TxtLoader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// An embedded resource (ResourceEntry) for each picture.
extern const ResourceEntry imageList[1];            // the warning picture
extern const ResourceEntry* pimageList;

// The embedded pictures, decoded once. One instance per process.
class ImageLoader
{
public:
    static constexpr unsigned kImageCount = 1;

    static void createInstance();
    static ImageLoader* getInstance();
    static void releaseInstance();

    virtual ~ImageLoader() = default;

    // Decodes entry index of imageList into out; an invalid image when the
    // bytes are neither a picture the toolkit reads nor a plain bitmap.
    static void Load(unsigned index, juce::Image* out);

    // Uncompressed 24- or 32-bit bitmap (BMP) with rows from byte 54, bottom
    // row first. Invalid image for anything else, and for a bitmap whose
    // bytes end before the rows its header declares.
    static juce::Image decodeBitmap(const unsigned char* data, std::size_t size);

    // The picture of entry index, or null when there is none.
    juce::Image* getImage(unsigned index);

private:
    ImageLoader();

    juce::Image m_images[kImageCount];

    static std::unique_ptr<ImageLoader> m_pinstance;
};
