// Every character the updater shows must come out as a real glyph on Linux,
// not as the empty box a font draws for characters it lacks.
#include <gtest/gtest.h>

#include "Binary.h"
#include "Fonts.h"
#include "Loader.h"

namespace
{
// No font has a glyph at this private-use code point, so what a typeface draws
// there is its stand-in for missing characters.
constexpr juce::juce_wchar kMissing = 0x10FFFD;

bool drawsRealGlyph(juce::Typeface& typeface, juce::juce_wchar c)
{
    juce::Path glyph;
    if (! typeface.getOutlineForGlyph(static_cast<int>(c), glyph) || glyph.isEmpty())
        return false;

    juce::Path standIn;
    typeface.getOutlineForGlyph(static_cast<int>(kMissing), standIn);
    return glyph != standIn;
}

// The characters of text that have no real glyph in the font's typeface.
juce::String missingCharacters(const juce::Font& font, const juce::String& text)
{
    juce::String missing;
    auto typeface = font.getTypefacePtr();
    if (typeface == nullptr)
        return text;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! juce::CharacterFunctions::isWhitespace(c) && ! drawsRealGlyph(*typeface, c))
            missing += juce::String::charToString(c);
    }
    return missing;
}

struct LanguageTable
{
    juce::String fonts[kLocaleCount];
    juce::String names[kLocaleCount];

    LanguageTable()
    {
        TxtLoader::Load(&language_txt_pointer, &language_txt_length, FLG_FONT_MAC, fonts, static_cast<int>(kLocaleCount));
        TxtLoader::Load(&language_txt_pointer, &language_txt_length, FLG_LANG, names, static_cast<int>(kLocaleCount));
    }
};

class Fonts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousFallback = juce::Font::getFallbackFontName();
        juce::LookAndFeel::setDefaultLookAndFeel(&m_lookAndFeel);
    }

    void TearDown() override
    {
        juce::Font::setFallbackFontName(m_previousFallback);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    FontLookAndFeel m_lookAndFeel;
    juce::String m_previousFallback;
    LanguageTable m_table;
};

TEST_F(Fonts, EveryTextOfEveryLanguageHasRealGlyphsInItsFont)
{
    for (unsigned language = 0; language < kLocaleCount; ++language)
    {
        juce::String texts[TxtLoader::kTextCount];
        TxtLoader::Load(language, FLG_STR, texts, static_cast<int>(TxtLoader::kTextCount));
        const juce::String all = juce::StringArray(texts, static_cast<int>(TxtLoader::kTextCount)).joinIntoString(" ")
                                 + " SHIFT SYNC 0123456789 " + m_table.names[language];

        for (const int style : { juce::Font::plain, juce::Font::bold })
        {
            const juce::Font font(m_table.fonts[language], 13.0f, style);
            EXPECT_EQ(missingCharacters(font, all), juce::String())
                << "language " << language << " in " << m_table.fonts[language] << (style ? " bold" : "");
        }
    }
}

// The language menu draws all twelve self-names in one list, in the menu's
// own font, whatever language is current.
TEST_F(Fonts, LanguageMenuShowsEverySelfName)
{
    const juce::String all = juce::StringArray(m_table.names, static_cast<int>(kLocaleCount)).joinIntoString(" ");
    EXPECT_EQ(missingCharacters(m_lookAndFeel.getPopupMenuFont(), all), juce::String());
    EXPECT_EQ(missingCharacters(m_lookAndFeel.getComboBoxFont(*std::make_unique<juce::ComboBox>()), all), juce::String());

    for (unsigned language = 0; language < kLocaleCount; ++language)
        EXPECT_EQ(missingCharacters(juce::Font(m_table.fonts[language], 17.0f, juce::Font::plain), all), juce::String())
            << "menu drawn in " << m_table.fonts[language];
}

TEST_F(Fonts, FallbackFontNameResolvesThroughTheMapping)
{
    const juce::String han = juce::String::fromUTF8("\xE7\xAE\x80");  // 简
    for (const char* name : { "Heiti SC", "Hiragino Maru Gothic Pro W4", "Arial" })
    {
        // The toolkit builds its fallback typeface from this font.
        juce::Font::setFallbackFontName(name);
        auto fallback = juce::Font(juce::Font::getFallbackFontName(), juce::Font::getFallbackFontStyle(), 10.0f).getTypefacePtr();
        ASSERT_NE(fallback, nullptr) << name;
        EXPECT_TRUE(drawsRealGlyph(*fallback, han.getCharPointer()[0])) << name;
    }
}

TEST_F(Fonts, MacFontNamesMapToInstalledFontsOfTheirScript)
{
    const auto family = [](const char* name, int style = juce::Font::plain) {
        return resolveTypeface(juce::Font(name, 13.0f, style))->getName();
    };

    // Arial's metric twin keeps European texts as wide as they were designed.
    EXPECT_EQ(family("Arial"), "Liberation Sans");
    EXPECT_EQ(family("Helvetica Neue"), "Liberation Sans");
    EXPECT_EQ(family(juce::Font::getDefaultSansSerifFontName().toRawUTF8()), "Liberation Sans");
    EXPECT_EQ(resolveTypeface(juce::Font("Arial", 13.0f, juce::Font::bold))->getStyle(), "Bold");

    for (const char* asian : { "Heiti SC", "Heiti TC", "AppleGothic Regular", "Hiragino Maru Gothic Pro W4" })
    {
        auto typeface = resolveTypeface(juce::Font(asian, 13.0f, juce::Font::plain));
        ASSERT_NE(typeface, nullptr);
        EXPECT_NE(typeface->getName(), "Liberation Sans") << asian;
        EXPECT_EQ(missingCharacters(juce::Font(typeface), juce::String::fromUTF8("\xE6\x97\xA5\xE3\x81\x82\xED\x95\x9C")), "")
            << asian;
    }
}

TEST_F(Fonts, OtherInstalledFontsAreLeftToTheToolkit)
{
    EXPECT_EQ(resolveTypeface(juce::Font("DejaVu Sans", 13.0f, juce::Font::plain))->getName(), "DejaVu Sans");
    // A family this system lacks still draws the European and Asian scripts.
    const juce::Font unknown("No Such Font Family", 13.0f, juce::Font::plain);
    EXPECT_EQ(missingCharacters(unknown, juce::String::fromUTF8("Abc \xD0\x96 \xE6\x97\xA5")), "");
}
}

namespace
{
// ---------------------------------------------------------------- CJK sizes

// The CJK fonts the language table names (Heiti, AppleGothic, Hiragino) have
// line metrics of about one em, so their characters fill the font height
// nearly as a Latin capital with its accent does. The usual Linux CJK fonts
// must come out as large, whichever of them is installed.
float inkHeight(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    juce::Path ink;
    glyphs.createPath(ink);
    return ink.getBounds().getHeight();
}

struct InkCase
{
    const char* name;
    unsigned language;
    const char* reference;  // UTF-8
    float height;           // as the screens use it
};

class CjkFonts : public Fonts, public testing::WithParamInterface<InkCase>
{
};

TEST_P(CjkFonts, ReferenceCharacterFillsMostOfTheFontHeight)
{
    const InkCase& c = GetParam();
    const auto reference = juce::String::fromUTF8(c.reference);
    for (const int style : { juce::Font::plain, juce::Font::bold })
    {
        const juce::Font font(m_table.fonts[c.language], c.height, style);
        const float ink = inkHeight(font, reference);
        EXPECT_GE(ink, 0.8f * c.height) << reference << " in " << font.getTypefacePtr()->getName()
                                        << (style ? " bold" : "") << " at height " << c.height;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, CjkFonts,
    testing::Values(InkCase { "SimplifiedChineseInstructions", 8, "\xE7\xAE\x80", 10.0f },         // 简
                    InkCase { "SimplifiedChineseHeadings", 8, "\xE7\xAE\x80", 13.0f },
                    InkCase { "TraditionalChineseInstructions", 9, "\xE7\xB9\x81", 10.0f },       // 繁
                    InkCase { "TraditionalChineseHeadings", 9, "\xE7\xB9\x81", 13.0f },
                    InkCase { "KoreanInstructions", 10, "\xED\x95\x9C", 13.0f },                  // 한
                    InkCase { "JapaneseInstructions", 11, "\xE6\x97\xA5", 10.0f },                // 日
                    InkCase { "JapaneseHeadings", 11, "\xE6\x97\xA5", 13.0f }),
    [](const testing::TestParamInfo<InkCase>& param) { return param.param.name; });

// One character's ink, drawn large enough to count: the share of the pixels
// it covers, and the space between it and the same character after it.
struct Ink
{
    double coverage = 0.0;
    float gap = 0.0f;
};

Ink measureInk(const juce::Font& font, juce::juce_wchar c)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, juce::String::charToString(c) + juce::String::charToString(c), 0.0f, font.getAscent());
    Ink ink;
    if (glyphs.getNumGlyphs() != 2)
        return ink;

    juce::Path first, second;
    glyphs.getGlyph(0).createPath(first);
    glyphs.getGlyph(1).createPath(second);
    ink.gap = second.getBounds().getX() - first.getBounds().getRight();

    const int size = juce::roundToInt(font.getHeight()) * 2;
    juce::Image image(juce::Image::SingleChannel, size, size, true);
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.fillPath(first);
    }
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            ink.coverage += pixels.getPixelColour(x, y).getFloatAlpha();
    ink.coverage /= static_cast<double>(size * size);
    return ink;
}

// Headings and button captions ask for bold. A CJK font without a bold weight
// of its own (WenQuanYi Micro Hei) must still draw them heavier, and its
// widened characters must keep their spacing.
TEST_F(Fonts, BoldCjkTextIsHeavierAndKeepsItsSpacing)
{
    const juce::juce_wchar han = 0x56FD;  // 国, in every CJK font
    for (const unsigned language : { 8u, 9u, 10u, 11u })
    {
        const Ink plain = measureInk(juce::Font(m_table.fonts[language], 48.0f, juce::Font::plain), han);
        const juce::Font boldFont(m_table.fonts[language], 48.0f, juce::Font::bold);
        const Ink bold = measureInk(boldFont, han);
        SCOPED_TRACE(m_table.fonts[language] + " as " + boldFont.getTypefacePtr()->getName() + " "
                     + boldFont.getTypefacePtr()->getStyle());
        EXPECT_GE(bold.coverage, 1.2 * plain.coverage) << "plain " << plain.coverage << ", bold " << bold.coverage;
        EXPECT_GE(bold.gap, 0.85f * plain.gap) << "plain " << plain.gap << ", bold " << bold.gap;
    }
}

// The check above must see through a font's stand-in box: the toolkit's own
// Liberation Sans has none for Japanese and draws its .notdef box instead.
TEST(GlyphCheck, SeesTheStandInBoxOfAFontWithoutTheCharacter)
{
    auto latinOnly = juce::Font::getDefaultTypefaceForFont(juce::Font("Liberation Sans", 13.0f, juce::Font::plain));
    ASSERT_NE(latinOnly, nullptr);
    EXPECT_TRUE(drawsRealGlyph(*latinOnly, 'A'));
    EXPECT_FALSE(drawsRealGlyph(*latinOnly, 0x65E5));  // 日
}
}
