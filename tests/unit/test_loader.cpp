// The text-table reader, the text and image singletons, and the bitmap
// fallback of the image loader.
#include <gtest/gtest.h>

#include "Loader.h"

#include <string>
#include <vector>

namespace
{
// Feeds hand-written bytes to the text-table reader and the bitmap decoder and compares what comes
// back with values worked out in the test. Reader targets are filled with this marker first, so a
// slot that was never written can be told from one written as the empty text. The loader
// singletons keep their state between calls, so their fixtures release them around a test and no
// chosen language reaches the next one. The bitmap tests build a small file in memory, may damage
// its bytes, and then decode it.
const juce::String kUntouched = "<untouched>";

// Reads one section of a table given as bytes; elements the reader does not
// write keep kUntouched.
std::vector<juce::String> readSection(const std::string& table, FlgTable section, int max = 4)
{
    std::vector<juce::String> out(static_cast<std::size_t>(max), kUntouched);
    // Load takes the table pointer and the length by address, so both need named variables that
    // last until the call returns.
    const auto* pointer = reinterpret_cast<const unsigned char*>(table.data());
    const int length = static_cast<int>(table.size());
    TxtLoader::Load(&pointer, &length, section, out.data(), max);
    return out;
}

// juce::String's constructor from a plain char pointer is meant for ASCII, so expected texts with
// other characters have to come through here.
juce::String utf8(const char* text) { return juce::String::fromUTF8(text); }

struct ReaderCase
{
    // Becomes part of the test's name through the generator at the end of the table, so it has to
    // be unique there and made of letters, digits and underscores.
    const char* name;
    std::string table;
    FlgTable section;
    std::vector<juce::String> expected;  // max = expected.size()
};

class ReaderRules : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderRules, ReadsTheSectionAsTheFormatSays)
{
    const ReaderCase& c = GetParam();
    // The length of the expected list is also max. A trailing U therefore gives the reader one
    // slot more than the table fills and proves that it stays unwritten, while StopsAtMax has no
    // U, so that max 2 meets three entries.
    const auto got = readSection(c.table, c.section, static_cast<int>(c.expected.size()));
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], c.expected[i]) << "entry " << i;
}

// Stands for "not written" in the expected lists. It copies kUntouched during start-up and must
// stay below it, since objects of one source file are initialised in the order of their
// definitions.
const juce::String U = kUntouched;
const std::string kBom = "\xEF\xBB\xBF";

// Some cases need their bytes worked out. In EscapedBackslashBeforeN the table holds a, two
// backslashes, n, b: the pair becomes one backslash and the n stays a letter, not a line break. In
// InvalidUtf8BytesBecomeReplacementCharacters the lone FF gives one replacement character, and E6
// 97, a three-byte character without its last byte, gives two, one for each byte. That literal is
// split before the b because a hex escape would otherwise take the b as another digit.
INSTANTIATE_TEST_SUITE_P(Tables, ReaderRules, ::testing::Values(
    ReaderCase { "ByteOrderMarkLineIsNoEntry",
                 kBom + "\r\n:STR\r\n\"a\"\r\n\"b\"\r\n:EOF\r\n", FLG_STR, { "a", "b", U } },
    ReaderCase { "SectionLineAfterByteOrderMarkOnSameLineOpensNothing",
                 kBom + ":STR\r\n\"a\"\r\n", FLG_STR, { U, U } },
    ReaderCase { "EntriesBeforeTheFirstSectionBelongToNone",
                 "\"x\"\r\n:STR\r\n\"a\"\r\n", FLG_STR, { "a", U } },
    ReaderCase { "FontWinClosesTheSectionBeforeIt",
                 ":STR\r\n\"a\"\r\n:FONT_WIN\r\n\"w\"\r\n", FLG_STR, { "a", U } },
    ReaderCase { "FontWinEntriesAreNeverStored",
                 ":FONT_WIN\r\n\"w\"\r\n:FONT_MAC\r\n\"m\"\r\n", FLG_FONT_MAC, { "m", U } },
    ReaderCase { "LineNamingLangAndStrOpensLang",
                 ":LANG_STR\r\n\"l\"\r\n", FLG_LANG, { "l", U } },
    ReaderCase { "LineNamingLangAndStrIsNotStr",
                 ":LANG_STR\r\n\"l\"\r\n", FLG_STR, { U } },
    ReaderCase { "EofEndsTheTableWhateverFollows",
                 ":STR\r\n\"a\"\r\n:EOF\r\n\"b\"\r\n:STR\r\n\"c\"\r\n", FLG_STR, { "a", U } },
    ReaderCase { "EofInsideAnotherNameEndsTheTable",
                 ":STR\r\n\"a\"\r\n:XEOFX\r\n\"b\"\r\n", FLG_STR, { "a", U } },
    ReaderCase { "TableWithoutEofIsReadToItsEnd",
                 ":STR\r\n\"a\"\r\n\"b\"", FLG_STR, { "a", "b", U } },
    ReaderCase { "RepeatedSectionContinuesNumbering",
                 ":STR\r\n\"a\"\r\n:LANG\r\n\"l\"\r\n:STR\r\n\"b\"\r\n", FLG_STR, { "a", "b", U } },
    ReaderCase { "CommentsAndEmptyLinesAreSkipped",
                 ":STR\r\n\r\n# \"not an entry\"\r\n\r\n\"a\"\r\n", FLG_STR, { "a", U } },
    ReaderCase { "LineEndsLfOnly",
                 ":STR\n\"a\"\n\n\"b\"\n", FLG_STR, { "a", "b", U } },
    ReaderCase { "LineEndsCrOnly",
                 ":STR\r\"a\"\r\r\"b\"\r", FLG_STR, { "a", "b", U } },
    ReaderCase { "LineEndsMixed",
                 ":STR\r\n\"a\"\n\"b\"\r\"c\"\r\n", FLG_STR, { "a", "b", "c", U } },
    ReaderCase { "TextBetweenTheFirstQuotesOnly",
                 ":STR\r\n  \"abc\"trailing\r\n", FLG_STR, { "abc", U } },
    ReaderCase { "TwoQuotesAreTheEmptyText",
                 ":STR\r\n\"\"\r\n\"a\"\r\n", FLG_STR, { "", "a", U } },
    ReaderCase { "EntryWithoutQuoteIsEmptyAndKeepsTheNumbering",
                 ":STR\r\nno quote here\r\n\"a\"\r\n", FLG_STR, { "", "a", U } },
    ReaderCase { "MissingClosingQuoteRunsToLineEnd",
                 ":STR\r\n\"open\r\n\"b\"\r\n", FLG_STR, { "open", "b", U } },
    ReaderCase { "Escapes",
                 ":STR\r\n\"\\r\\n\\t\\\"\\\\\"\r\n", FLG_STR, { "\r\n\t\"\\", U } },
    ReaderCase { "EscapedQuoteDoesNotEndTheText",
                 ":STR\r\n\"say \\\"hi\\\" now\" ignored\r\n", FLG_STR, { "say \"hi\" now", U } },
    ReaderCase { "BackslashBeforeOtherByteStays",
                 ":STR\r\n\"a\\qb\"\r\n", FLG_STR, { "a\\qb", U } },
    ReaderCase { "EscapedBackslashBeforeN",
                 ":STR\r\n\"a\\\\nb\"\r\n", FLG_STR, { "a\\nb", U } },
    ReaderCase { "BackslashAtLineEndStays",
                 ":STR\r\n\"a\\\r\n", FLG_STR, { "a\\", U } },
    ReaderCase { "Utf8Text",
                 ":LANG\r\n\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"\r\n", FLG_LANG, { utf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), U } },
    ReaderCase { "InvalidUtf8BytesBecomeReplacementCharacters",
                 ":STR\r\n\"a\xFF" "b\xE6\x97" "\"\r\n", FLG_STR, { utf8("a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"), U } },
    ReaderCase { "StopsAtMax",
                 ":STR\r\n\"a\"\r\n\"b\"\r\n\"c\"\r\n", FLG_STR, { "a", "b" } },
    ReaderCase { "MissingSectionLeavesEverythingUntouched",
                 ":LANG\r\n\"a\"\r\n", FLG_FONT_MAC, { U, U } }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Reader, ThirtyEntriesReadWithMaxTwentyFiveStoreTheFirstTwentyFive)
{
    std::string table = ":STR\r\n";
    // Each entry's text is its own index, so a wrong offset shows in the value: with max 25 the
    // last slot, index 24, must hold "24".
    for (int i = 0; i < 30; ++i)
        table += "\"" + std::to_string(i) + "\"\r\n";

    const auto got = readSection(table, FLG_STR, 25);
    EXPECT_EQ(got.front(), "0");
    EXPECT_EQ(got.back(), "24");
}

// Covers three ways of giving no table: a null table pointer with a length of 5, a real pointer
// with length 0, and null in place of both addresses. None may write to the targets.
TEST(Reader, EmptyOrMissingTableLeavesTheTargets)
{
    juce::String out[2] = { kUntouched, kUntouched };
    const unsigned char* nothing = nullptr;
    const int zero = 0;
    const int some = 5;
    // The length claims five bytes that do not exist, so the reader cannot rely on the length
    // alone.
    TxtLoader::Load(&nothing, &some, FLG_STR, out, 2);
    const auto* empty = reinterpret_cast<const unsigned char*>("");
    TxtLoader::Load(&empty, &zero, FLG_STR, out, 2);
    TxtLoader::Load(nullptr, nullptr, FLG_STR, out, 2);
    EXPECT_EQ(out[0], kUntouched);
    EXPECT_EQ(out[1], kUntouched);
}

TEST(Reader, ReadsOnlyTheBytesTheLengthGives)
{
    // The bytes past the length would make a second entry.
    const std::string bytes = ":STR\r\n\"a\"\r\n\"b\"\r\n";
    const auto* pointer = reinterpret_cast<const unsigned char*>(bytes.data());
    // Stops just before the second entry: the section line takes 6 bytes and the first entry with
    // its line end 5, so the length is 11 while the string goes on.
    const int length = static_cast<int>(bytes.find("\"b\""));
    juce::String out[2] = { kUntouched, kUntouched };
    TxtLoader::Load(&pointer, &length, FLG_STR, out, 2);
    EXPECT_EQ(out[0], "a");
    EXPECT_EQ(out[1], kUntouched);
}

// An entry longer than the entry buffer is cut at a character boundary and
// still counts as one entry, so the texts after it keep their ids.
TEST(Reader, OverlongEntryIsCutAtACharacterAndKeepsTheNumbering)
{
    // The single-byte x shifts the two-byte characters, so character boundaries fall at the odd
    // byte counts 1, 3, 5 and so on. The loop ends at 5001 bytes.
    std::string longText = "x";
    while (longText.size() < 5000)
        longText += "\xC3\xA9";  // é, two bytes, so the cut falls inside one
    const std::string table = ":STR\r\n\"" + longText + "\"\r\n\"next\"\r\n";

    const auto got = readSection(table, FLG_STR, 3);
    const auto cut = got[0].toStdString();
    // One byte of the buffer belongs to the terminating zero. The lower bound on the next line
    // lets the cut give up at most two further bytes, so a reader that drops far more than a split
    // character fails.
    EXPECT_LE(cut.size(), TxtLoader::kEntryBufferSize - 1);
    EXPECT_GE(cut.size(), TxtLoader::kEntryBufferSize - 3);
    // The result must be an exact prefix of the long text. A half character turned into a
    // replacement character would fail here, even though the string would still be valid UTF-8.
    EXPECT_EQ(longText.compare(0, cut.size(), cut), 0);
    EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(cut.data(), static_cast<int>(cut.size())));
    // The rest of the long line must be passed over. If it were taken as a further entry, "next"
    // would move to index 2.
    EXPECT_EQ(got[1], "next");
    EXPECT_EQ(got[2], kUntouched);
}

TEST(Reader, OverlongLineBeforeTheQuoteIsStillRead)
{
    // The limit concerns the text between the quotes, so 4000 blanks ahead of the opening quote
    // must not use it up.
    const std::string table = ":STR\r\n" + std::string(4000, ' ') + "\"far\"\r\n";
    EXPECT_EQ(readSection(table, FLG_STR, 1)[0], "far");
}

// Read puts the text of one line into the caller's buffer and returns its length in bytes without
// the terminator. The size it is given does include the terminator.
TEST(Read, NeverWritesPastTheOutputBuffer)
{
    const std::string line = "\"a\xC3\xA9z\"";
    char out[5];
    // Fills the buffer with a guard character, so that a write beyond the stated size can be seen.
    std::fill(std::begin(out), std::end(out), '#');

    // Room for 2 bytes: "a" and half of é; the half is dropped.
    EXPECT_EQ(TxtLoader::Read(line.data(), line.size(), out, 3), 1u);
    EXPECT_STREQ(out, "a");
    // A size of 3 permits writes to out[0] to out[2] only, so the guard at index 3 must survive.
    EXPECT_EQ(out[3], '#');

    // Size 1 has room for the terminator alone and gives the empty text. Size 0 has no room even
    // for that, so only the returned length is checked.
    EXPECT_EQ(TxtLoader::Read(line.data(), line.size(), out, 1), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(TxtLoader::Read(line.data(), line.size(), out, 0), 0u);
}

// ---------------------------------------------------------------- singleton

class TxtLoaderInstance : public ::testing::Test
{
protected:
    // Releasing before the test as well as after it matters: a loader left by an earlier test
    // would hide the creation on first use and bring its language along.
    void SetUp() override { TxtLoader::releaseInstance(); }
    void TearDown() override { TxtLoader::releaseInstance(); }
};

TEST_F(TxtLoaderInstance, CreatesOnFirstUseAndSelectsALanguage)
{
    TxtLoader* loader = TxtLoader::getInstance();
    ASSERT_NE(loader, nullptr);
    // The start language depends on the machine that runs the test, so only its range can be
    // checked. The text compared next has to be the same whichever language was detected.
    EXPECT_LT(loader->getLocale(), kLocaleCount);
    EXPECT_EQ(loader->getString(2), "QMX-T4");
    for (unsigned i = 0; i < kLocaleCount; ++i)
        EXPECT_TRUE(loader->isLocale(i)) << i;
    EXPECT_EQ(TxtLoader::getInstance(), loader);
}

TEST_F(TxtLoaderInstance, OutOfRangeRequestsAnswerTheEmptyText)
{
    TxtLoader* loader = TxtLoader::getInstance();
    // kTextCount is the first id past the table, and 12 on the following lines is the first index
    // past the last language, 11. Both must answer with the empty text or false and not read
    // beyond the arrays.
    EXPECT_TRUE(loader->getString(TxtLoader::kTextCount).isEmpty());
    EXPECT_TRUE(loader->getLang(12).isEmpty());
    EXPECT_TRUE(loader->getFont(12).isEmpty());
    EXPECT_FALSE(loader->isLocale(12));
}

TEST_F(TxtLoaderInstance, LanguageTableGivesFontsAndSelfNames)
{
    TxtLoader* loader = TxtLoader::getInstance();
    EXPECT_EQ(loader->getLang(0), "English");
    EXPECT_EQ(loader->getFont(0), "Arial");
    EXPECT_EQ(loader->getFont(6), "Helvetica Neue");
    EXPECT_EQ(loader->getLang(11), utf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"));
    EXPECT_EQ(loader->getFont(11), "Hiragino Maru Gothic Pro W4");
}

TEST_F(TxtLoaderInstance, SetLocaleSwitchesTextsAndFont)
{
    TxtLoader* loader = TxtLoader::getInstance();
    loader->setLocale(0);
    EXPECT_EQ(loader->getString(4), "OK");
    // Bound as a reference on purpose. After the switch to language 5 it has to show the new text,
    // so the loader must replace its strings in place and keep the objects where they are.
    const juce::String& caption = loader->getString(4);

    loader->setLocale(5);
    EXPECT_EQ(loader->getLocale(), 5u);
    EXPECT_EQ(caption, "Akkoord");  // references follow the loaded language
    EXPECT_EQ(loader->getFont(), "Arial");

    loader->setLocale(8);
    // The getFont without an argument follows the selected language, unlike the one that takes an
    // index.
    EXPECT_EQ(loader->getFont(), "Heiti SC");
    EXPECT_EQ(loader->getString(4), utf8("\xE7\xA1\xAE\xE5\xAE\x9A"));
}

TEST_F(TxtLoaderInstance, SetLocaleOutOfRangeChangesNothing)
{
    TxtLoader* loader = TxtLoader::getInstance();
    loader->setLocale(3);
    // 12 is one past the last index, and 0xFFFFFFFF is what -1 becomes as an unsigned value. Both
    // must leave language 3 and its texts loaded.
    loader->setLocale(12);
    loader->setLocale(0xFFFFFFFFu);
    EXPECT_EQ(loader->getLocale(), 3u);
    EXPECT_EQ(loader->getString(4), "Aceptar");
}

TEST_F(TxtLoaderInstance, EnglishStepOneBreaksBetweenAndAndYour)
{
    TxtLoader* loader = TxtLoader::getInstance();
    loader->setLocale(0);
    const juce::String step = loader->getString(21);
    // "and " has four characters, so the break must come directly after its space. The next check
    // finds the first and the last break at the same place, which means there is exactly one.
    EXPECT_EQ(step.indexOfChar('\n'), step.indexOf("and ") + 4);
    EXPECT_EQ(step.lastIndexOfChar('\n'), step.indexOfChar('\n'));
    EXPECT_TRUE(step.fromFirstOccurrenceOf("\n", false, false).startsWith("your"));
}

TEST_F(TxtLoaderInstance, ReleaseThenGetCreatesAFreshLoader)
{
    TxtLoader::getInstance()->setLocale(7);
    TxtLoader::releaseInstance();
    TxtLoader* fresh = TxtLoader::getInstance();
    ASSERT_NE(fresh, nullptr);
    // The new loader must start from the language chkLocale reports and not from the 7 set on the
    // released one.
    EXPECT_EQ(fresh->getLocale(), fresh->chkLocale());
}

// ---------------------------------------------------------------- images

class ImageLoaderInstance : public ::testing::Test
{
protected:
    void TearDown() override { ImageLoader::releaseInstance(); }
};

// Drawn at twice the 64 x 64 square it is shown in, so that it stays sharp
// on a desktop scaled by 2.
TEST_F(ImageLoaderInstance, WarningPictureIs128By128WithTransparentCorners)
{
    juce::Image* image = ImageLoader::getInstance()->getImage(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 128);
    EXPECT_EQ(image->getHeight(), 128);
    EXPECT_TRUE(image->hasAlphaChannel());
    EXPECT_EQ(image->getPixelAt(0, 0).getAlpha(), 0);
    EXPECT_EQ(image->getPixelAt(127, 127).getAlpha(), 0);
    const juce::Colour face = image->getPixelAt(41, 93);
    EXPECT_EQ(face.getAlpha(), 255);
    // Each channel may differ by up to 8, so a red value from 217 to 233 passes for 0xE1, which is
    // 225.
    EXPECT_NEAR(face.getRed(), 0xE1, 8);
    EXPECT_NEAR(face.getGreen(), 0xD0, 8);
    EXPECT_NEAR(face.getBlue(), 0x40, 8);
    EXPECT_EQ(image->getPixelAt(64, 58), juce::Colours::black);  // the exclamation mark
}

TEST_F(ImageLoaderInstance, OnlyIndexZeroHasAPicture)
{
    ImageLoader* loader = ImageLoader::getInstance();
    EXPECT_EQ(loader->getImage(1), nullptr);
    EXPECT_EQ(loader->getImage(0xFFFFFFFFu), nullptr);
}

TEST_F(ImageLoaderInstance, LoadOutOfRangeGivesNoImage)
{
    // Starts as a valid 1 x 1 image, so an invalid image afterwards can only come from Load having
    // replaced it.
    juce::Image out = juce::Image(juce::Image::RGB, 1, 1, true);
    ImageLoader::Load(1, &out);
    EXPECT_FALSE(out.isValid());
}

// Builds an uncompressed bitmap file: 14-byte file header, 40-byte
// information header, rows bottom first, each padded to 4 bytes with 0xAA.
struct BitmapBuilder
{
    std::int32_t width = 3;
    std::int32_t height = 2;
    std::uint16_t bits = 24;
    // The row is counted in file order, from the bottom of the picture. The default colour changes
    // its red with the column and its green with the row, so a mirrored or flipped result does not
    // compare equal.
    std::function<juce::Colour(int x, int row)> pixel = [](int x, int row) {
        return juce::Colour(static_cast<juce::uint8>(10 * x), static_cast<juce::uint8>(100 + row), juce::uint8 { 200 }, juce::uint8 { 255 });
    };

    std::vector<unsigned char> build() const
    {
        std::vector<unsigned char> bytes(54, 0);
        bytes[0] = 'B';
        bytes[1] = 'M';
        // Offsets count from the start of the file. Apart from the signature, only width, height
        // and bits per pixel are filled in; the rest, including the pixel data offset at byte 10,
        // stays zero, so the decoder has to take the rows as starting at byte 54.
        putLittleEndian(bytes, 18, static_cast<std::uint32_t>(width), 4);
        putLittleEndian(bytes, 22, static_cast<std::uint32_t>(height), 4);
        putLittleEndian(bytes, 28, bits, 2);

        const int bytesPerPixel = bits / 8;
        // Rounds a row up to a multiple of 4 bytes: three pixels of 24 bits take 9 bytes and (9 +
        // 3) & ~3 gives 12, while two pixels of 32 bits take 8 and stay at 8.
        const int stride = (width * bytesPerPixel + 3) & ~3;
        for (int row = 0; row < height; ++row)
        {
            // With padding that is not zero, a decoder that reads padding as pixels or uses the
            // wrong stride yields wrong colours.
            std::vector<unsigned char> line(static_cast<std::size_t>(stride), 0xAA);
            for (int x = 0; x < width; ++x)
            {
                const juce::Colour c = pixel(x, row);
                auto* p = line.data() + x * bytesPerPixel;
                // Bitmap files store the channels as blue, green, red, with alpha last in 32-bit
                // pixels.
                p[0] = c.getBlue();
                p[1] = c.getGreen();
                p[2] = c.getRed();
                if (bytesPerPixel == 4)
                    p[3] = c.getAlpha();
            }
            bytes.insert(bytes.end(), line.begin(), line.end());
        }
        return bytes;
    }

    // Writes the lowest byte first, so 0x1234 in two bytes becomes 0x34, 0x12. It overwrites bytes
    // in place and does not grow the vector, so at + count must not exceed its size.
    static void putLittleEndian(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
};

juce::Image decode(const std::vector<unsigned char>& bytes)
{
    return ImageLoader::decodeBitmap(bytes.data(), bytes.size());
}

TEST(Bitmap, TwentyFourBitRowsArePaddedAndStoredBottomFirst)
{
    BitmapBuilder builder;  // width 3: 9 bytes of pixels, a stride of 12
    const auto bytes = builder.build();
    ASSERT_EQ(bytes.size(), 54u + 2 * 12);

    const juce::Image image = decode(bytes);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getFormat(), juce::Image::RGB);
    EXPECT_EQ(image.getWidth(), 3);
    EXPECT_EQ(image.getHeight(), 2);
    // Row 0 of the file is the lowest line of the picture, hence 1 - row for a height of 2.
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(image.getPixelAt(x, 1 - row), builder.pixel(x, row)) << x << "," << row;
}

TEST(Bitmap, ThirtyTwoBitKeepsAlpha)
{
    BitmapBuilder builder;
    builder.bits = 32;
    builder.width = 2;
    builder.height = 1;
    builder.pixel = [](int x, int) { return x == 0 ? juce::Colour(0xFF102030) : juce::Colour(0x00000000); };

    const juce::Image image = decode(builder.build());
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colour(0xFF102030));
    // Only the alpha is compared, since a fully transparent pixel has no visible colour.
    EXPECT_EQ(image.getPixelAt(1, 0).getAlpha(), 0);
}

// A case can act at two points: setUp changes the builder before the bytes are made, and damage
// edits the finished bytes. Damage leaves the header and the pixel data disagreeing, which the
// builder itself would not produce. Either function may be null and is then skipped.
struct BadBitmapCase
{
    const char* name;
    std::function<void(BitmapBuilder&)> setUp;
    std::function<void(std::vector<unsigned char>&)> damage;
};

class BadBitmaps : public ::testing::TestWithParam<BadBitmapCase> {};

TEST_P(BadBitmaps, YieldNoImage)
{
    BitmapBuilder builder;
    if (GetParam().setUp)
        GetParam().setUp(builder);
    auto bytes = builder.build();
    if (GetParam().damage)
        GetParam().damage(bytes);
    EXPECT_FALSE(decode(bytes).isValid());
}

void setHeaderField(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value, int count)
{
    BitmapBuilder::putLittleEndian(bytes, at, value, count);
}

// The undamaged file has two rows of 12 bytes, so removing 12 bytes drops the last row and
// pop_back leaves it one byte short. NegativeHeight writes 0xFFFFFFFE, which is -2 as a signed
// number; the format uses negative heights for rows stored top first, and the decoder is expected
// to refuse them.
INSTANTIATE_TEST_SUITE_P(Headers, BadBitmaps, ::testing::Values(
    BadBitmapCase { "NotBM", nullptr, [](auto& b) { b[1] = 'A'; } },
    BadBitmapCase { "SixteenBits", nullptr, [](auto& b) { setHeaderField(b, 28, 16, 2); } },
    BadBitmapCase { "ZeroWidth", nullptr, [](auto& b) { setHeaderField(b, 18, 0, 4); } },
    BadBitmapCase { "ZeroHeight", nullptr, [](auto& b) { setHeaderField(b, 22, 0, 4); } },
    BadBitmapCase { "NegativeHeight", nullptr, [](auto& b) { setHeaderField(b, 22, 0xFFFFFFFEu, 4); } },
    BadBitmapCase { "LastRowMissing", nullptr, [](auto& b) { b.resize(b.size() - 12); } },
    BadBitmapCase { "LastRowShortByOneByte", nullptr, [](auto& b) { b.pop_back(); } },
    BadBitmapCase { "HeaderOnlyPart", nullptr, [](auto& b) { b.resize(30); } },
    BadBitmapCase { "PixelCountOverflows", nullptr, [](auto& b) {
        // 0x7FFFFFFF pixels of three bytes make 6442450941 bytes for one row, which no longer fits
        // 32 bits.
        setHeaderField(b, 18, 0x7FFFFFFFu, 4);
        setHeaderField(b, 22, 0x7FFFFFFFu, 4); } },
    BadBitmapCase { "StrideTimesHeightWraps", [](auto& builder) { builder.bits = 32; }, [](auto& b) {
        // At four bytes a pixel a row takes 0x40000000 * 4 = 2^32 bytes, which is 0 in 32-bit
        // arithmetic. A size check done in 32 bits would then find even this tiny file long
        // enough.
        setHeaderField(b, 18, 0x40000000u, 4);
        setHeaderField(b, 22, 4, 4); } }),
    [](const auto& testCase) { return std::string(testCase.param.name); });
}
