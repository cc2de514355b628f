// Prints the localised resources' figures as "name: value" lines.
//
//   text_loader_create_us   creating the text loader: both language-table
//                           sections and the start language's texts
//   language_switch_us      one language change (reading one text table)
//   image_loader_create_us  creating the image loader (picture from the cache)
//   bitmap_decode_us        the bitmap fallback on a 56 x 55 32-bit bitmap
//   font_resolve_first_ms   the first typeface lookup: finding the installed
//                           fonts and opening them
//   layout_all_texts_cold_ms  laying out every text of every language once,
//                           plain and bold, in the fonts the screens use, with
//                           every glyph still to be loaded
//   layout_all_texts_warm_ms  the same again, glyphs loaded
#include "Bench.h"
#include "Binary.h"
#include "Fonts.h"
#include "Loader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{

std::vector<unsigned char> bitmap(int width, int height)
{
    std::vector<unsigned char> bytes(54, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    bytes[18] = static_cast<unsigned char>(width);
    bytes[22] = static_cast<unsigned char>(height);
    bytes[28] = 32;
    bytes.resize(54 + static_cast<std::size_t>(width * height * 4), 0x80);
    return bytes;
}

double layOutEverything()
{
    return bestSeconds(1, [] {
        for (unsigned language = 0; language < kLocaleCount; ++language)
        {
            juce::String texts[TxtLoader::kTextCount];
            TxtLoader::Load(language, FLG_STR, texts, static_cast<int>(TxtLoader::kTextCount));
            const juce::String font = TxtLoader::getInstance()->getFont(language);
            for (const auto& text : texts)
                for (const int style : { juce::Font::plain, juce::Font::bold })
                {
                    juce::GlyphArrangement glyphs;
                    glyphs.addFittedText(juce::Font(font, 13.0f, style), text, 0, 0, 300, 48,
                                         juce::Justification::topLeft, 3, 0.7f);
                }
        }
    });
}
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    const double create = bestSeconds(50, [] {
        TxtLoader::releaseInstance();
        TxtLoader::createInstance();
    });
    TxtLoader* loader = TxtLoader::getInstance();
    unsigned next = 0;
    const double change = bestSeconds(200, [&] { loader->setLocale(next = (next + 7) % kLocaleCount); });

    const double images = bestSeconds(50, [] {
        ImageLoader::releaseInstance();
        ImageLoader::createInstance();
    });
    const auto bytes = bitmap(56, 55);
    const double bitmapDecode = bestSeconds(50, [&] { ImageLoader::decodeBitmap(bytes.data(), bytes.size()); });

    auto lookAndFeel = std::make_unique<FontLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
    const double resolve = bestSeconds(1, [] { resolveTypeface(juce::Font("Arial", 13.0f, juce::Font::plain)); });
    const double coldLayout = layOutEverything();
    const double warmLayout = layOutEverything();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel.reset();

    std::printf("text_loader_create_us: %.1f\n", create * 1e6);
    std::printf("language_switch_us: %.1f\n", change * 1e6);
    std::printf("image_loader_create_us: %.1f\n", images * 1e6);
    std::printf("bitmap_decode_us: %.1f\n", bitmapDecode * 1e6);
    std::printf("font_resolve_first_ms: %.1f\n", resolve * 1e3);
    std::printf("layout_all_texts_cold_ms: %.1f\n", coldLayout * 1e3);
    std::printf("layout_all_texts_warm_ms: %.1f\n", warmLayout * 1e3);

    ImageLoader::releaseInstance();
    TxtLoader::releaseInstance();
    return 0;
}
