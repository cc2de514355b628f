// The embedded text tables themselves: their shape, the placeholders the
// screens fill, and whether every translation fits the box it is laid out in.
#include <gtest/gtest.h>

#include "Binary.h"
#include "Fonts.h"
#include "Loader.h"
#include "MainComponent.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// A text id is an index into an array of this many strings. Loops that run to this limit cover the
// whole table, while loops to kWindowTexts stop after the texts listed first.
constexpr unsigned kTexts = TxtLoader::kTextCount;
// The window's texts come first; qmx-update's follow (their own tests).
constexpr unsigned kWindowTexts = 33;
// The window's text for a controller that the udev rule cannot let in.
constexpr unsigned kNoPermissionAway = 108;
using Texts = std::array<juce::String, kTexts>;

// The position is the language number used throughout these tests, from 0 for English to 11 for
// Japanese. isAsian, the small-type choice and every maxLines list depend on this order; the names
// themselves only label failures.
const char* const kTableNames[kLocaleCount] = {
    "english", "french", "german", "spanish", "italian", "dutch",
    "russian", "portuguese", "simplified_chinese", "traditional_chinese", "korean", "japanese",
};

// Covers 8 to 11: both Chinese tables, Korean and Japanese. It decides the order of the button
// arguments, not the type size, for which Korean counts with the European languages.
bool isAsian(unsigned language) { return language >= 8; }

// Returns the texts of one language, indexed by text id. The strings start out empty, so an id the
// loader does not write reads as "" and fails the tests that expect words there.
Texts readTexts(unsigned language)
{
    Texts texts;
    TxtLoader::Load(language, FLG_STR, texts.data(), static_cast<int>(kTexts));
    return texts;
}

// Counts the entries the loader writes by filling the buffer with a marker first and counting what
// no longer equals it. An empty text still counts, because "" differs from the marker. The buffer
// has twice the usual room so that a table with surplus entries gives a higher count instead of
// one capped at the expected number.
int countEntries(const unsigned char* const* pointer, const int* length, FlgTable section)
{
    const juce::String unread = "<unread>";
    std::vector<juce::String> out(2 * TxtLoader::kTextCount, unread);
    TxtLoader::Load(pointer, length, section, out.data(), static_cast<int>(out.size()));
    return static_cast<int>(std::count_if(out.begin(), out.end(), [&](const auto& t) { return t != unread; }));
}

// The printf conversions of a text, e.g. {"s", "s"} or {"d", "02d"}.
std::vector<std::string> conversions(const juce::String& text)
{
    // Collects what follows each percent sign up to and including the first letter. "Ver. %d.%02d"
    // gives { "d", "02d" }, a doubled percent sign gives "%", and a percent sign at the very end
    // gives an empty string, so a stray one shows up as a mismatch.
    std::vector<std::string> result;
    const std::string bytes = text.toStdString();
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] != '%')
            continue;
        std::string spec;
        // Stepping before the test skips the percent sign itself. After the break, i rests on the
        // closing letter and the outer loop moves past it.
        while (++i < bytes.size())
        {
            spec += bytes[i];
            // The cast is needed because bytes of UTF-8 characters may be negative as plain char,
            // and isalpha is undefined for such values.
            if (std::isalpha(static_cast<unsigned char>(bytes[i])) || bytes[i] == '%')
                break;
        }
        result.push_back(spec);
    }
    return result;
}

// Fills %s and %d-style conversions in order, as the screens' printf does.
juce::String fill(const juce::String& format, const std::vector<std::string>& arguments)
{
    // Replaces each conversion, flags and width included, with the next argument exactly as given:
    // "Ver. %d.%02d" with { "1", "23" } becomes "Ver. 1.23". Nothing is padded, so callers pass
    // digits at their final width. Missing arguments become empty and surplus ones are ignored.
    std::string out;
    const std::string bytes = format.toStdString();
    std::size_t next = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] != '%')
        {
            out += bytes[i];
            continue;
        }
        // Stops on the conversion's letter, which the loop's own increment then skips, so no part
        // of the conversion reaches the output.
        while (i < bytes.size() && ! std::isalpha(static_cast<unsigned char>(bytes[i])))
            ++i;
        out += next < arguments.size() ? arguments[next++] : "";
    }
    return juce::String::fromUTF8(out.data(), static_cast<int>(out.size()));
}

TEST(Tables, EveryLanguageTableHoldsEveryText)
{
    // Reads through the raw pointer and length of each table instead of readTexts, whose fixed
    // array has no room to reveal an extra entry.
    for (unsigned language = 0; language < kLocaleCount; ++language)
        EXPECT_EQ(countEntries(ptextList[language].pointer, ptextList[language].length, FLG_STR),
                  static_cast<int>(kTexts))
            << kTableNames[language];
}

TEST(Tables, EveryTableIsLaidOutAsTheFormatSays)
{
    for (unsigned language = 0; language < kLocaleCount; ++language)
    {
        const auto* bytes = reinterpret_cast<const char*>(*ptextList[language].pointer);
        // The explicit length keeps the whole table, even if it held a zero byte, where a plain C
        // string would stop.
        const std::string table(bytes, static_cast<std::size_t>(*ptextList[language].length));
        SCOPED_TRACE(kTableNames[language]);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The prefix is the UTF-8 byte order mark, the section line, the empty text 0 and
        // then text 1.
        EXPECT_EQ(table.rfind("\xEF\xBB\xBF\r\n:STR\r\n\r\n\"\"\r\n\r\n\"QMX\"\r\n", 0), 0u);
        // The first quote closes the last text, so this also requires that nothing but a blank
        // line stands between that text and the end mark.
        const std::string ending = "\"\r\n\r\n:EOF\r\n";
        EXPECT_EQ(table.substr(table.size() - ending.size()), ending);

        // Every line ends with CR LF.
        for (std::size_t i = 0; i < table.size(); ++i)
        {
            // Both directions are checked: a line feed needs a carriage return before it, and a
            // carriage return needs a line feed after it. The assertions leave the test at the
            // first stray byte, so one wrongly saved table does not report every line.
            if (table[i] == '\n')
            {
                ASSERT_TRUE(i > 0 && table[i - 1] == '\r') << "at byte " << i;
            }
            else if (table[i] == '\r')
            {
                ASSERT_TRUE(i + 1 < table.size() && table[i + 1] == '\n') << "at byte " << i;
            }
        }
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(table.size())));
    }
}

TEST(Tables, FirstThreeTextsAreTheSameEverywhere)
{
    for (unsigned language = 0; language < kLocaleCount; ++language)
    {
        const Texts texts = readTexts(language);
        EXPECT_EQ(texts[0], "") << kTableNames[language];
        EXPECT_EQ(texts[1], "QMX") << kTableNames[language];
        EXPECT_EQ(texts[2], "QMX-T4") << kTableNames[language];
    }
}

TEST(Tables, EnglishReadsAsWritten)
{
    // The position in this list is the text id, so a new entry belongs at its id and not wherever
    // it reads well. With fewer than kWindowTexts entries the remaining pointers would be null.
    const char* const english[kWindowTexts] = {
        "",
        "QMX",
        "QMX-T4",
        "Updater Program",
        "OK",
        "Start",
        "Cancel",
        "Close",
        "Language Selections",
        "Please select a language.",
        "There is an error in the update file.",
        "Your %s is not connected.",
        "Updates the version of your %s firmware.",
        "Current Version: Ver. %d.%02d",
        "Update Version: Ver. %d.%02d",
        "Updating your %s firmware.",
        "Please wait for a few moments until the update process is complete.",
        "The update of your version of the %s firmware is now complete.",
        "An error has occurred.",
        "It was not possible to update the program.",
        "Your %s is not recognized.",
        "1. Connect the USB-A terminal on your %s and \nyour computer using a USB cable.",
        "2. Start your %s in update mode by pressing the power button while pressing the [%s] button and the [%s] button on the left deck.",
        "3. Restart this program.",
        "Start your %s in update mode by pressing the power button while pressing the [%s] button and the [%s] button on the left deck.",
        "Choose the update file",
        "No update file was found or chosen.",
        "The update file cannot be found or opened:",
        "Choose File\xE2\x80\xA6",
        "Choose the update file, or drop it onto this window.",
        "The update must finish before the updater can close.",
        "No permission to open the controller: install the package's udev rule or run the README's three commands.",
        "Another updater is using the controller. It is taken here once that updater lets it go.",
    };
    const Texts texts = readTexts(0);
    for (unsigned id = 0; id < kWindowTexts; ++id)
        EXPECT_EQ(texts[id], juce::String::fromUTF8(english[id])) << "text id " << id;
}

// What the screens pass to each text: the product name, two numbers per
// version, or the product and the two button names.
std::vector<std::string> expectedConversions(unsigned id)
{
    // Ids that are not listed must have no conversions at all, so a percent sign slipped into a
    // plain translation fails too. For the versions the order counts: the major number is printed
    // as it is and the minor one with two digits, as in 1.01.
    switch (id)
    {
        case 11: case 12: case 15: case 17: case 20: case 21: return { "s" };
        case 13: case 14: return { "d", "02d" };
        case 22: case 24: return { "s", "s", "s" };
        default: return {};
    }
}

TEST(Tables, PlaceholdersMatchWhatTheScreensPass)
{
    // Compares the kinds of conversion and their order. It cannot tell which %s stands for the
    // product and which for a button, since all three look alike; the next test settles that for
    // texts 22 and 24.
    for (unsigned language = 0; language < kLocaleCount; ++language)
    {
        const Texts texts = readTexts(language);
        for (unsigned id = 0; id < kWindowTexts; ++id)
            EXPECT_EQ(conversions(texts[id]), expectedConversions(id))
                << kTableNames[language] << " text id " << id << ": " << texts[id];
        // This id lies beyond kWindowTexts, so the loop above does not reach it.
        EXPECT_EQ(conversions(texts[kNoPermissionAway]), expectedConversions(kNoPermissionAway))
            << kTableNames[language] << ": " << texts[kNoPermissionAway];
    }
}

// Texts 22 and 24 name the two buttons in brackets; the product comes first in
// the European tables and last in the Asian ones, the order the screens pass.
TEST(Tables, ButtonPlaceholdersStandWhereTheScreensExpectThem)
{
    for (unsigned language = 0; language < kLocaleCount; ++language)
    {
        const Texts texts = readTexts(language);
        for (const unsigned id : { 22u, 24u })
        {
            // Arguments are used up in order, so a table with the wrong word order puts the
            // product into a button's brackets. Given the Asian order, the English text would read
            // "your SHIFT", then "[SYNC]" and "[QMX-T4]", and the checks below would fail.
            const juce::String filled = isAsian(language) ? fill(texts[id], { "SHIFT", "SYNC", "QMX-T4" })
                                                          : fill(texts[id], { "QMX-T4", "SHIFT", "SYNC" });
            SCOPED_TRACE(std::string(kTableNames[language]) + " text id " + std::to_string(id));
            EXPECT_TRUE(filled.contains("[SHIFT]")) << filled;
            EXPECT_TRUE(filled.contains("[SYNC]")) << filled;
            // Both names must be present for this to mean anything, because indexOf gives -1 for a
            // missing one; the two checks above report that case.
            EXPECT_LT(filled.indexOf("[SHIFT]"), filled.indexOf("[SYNC]"));
            EXPECT_FALSE(filled.contains("[QMX-T4]")) << filled;
        }
    }
}

// Both product names end in a vowel sound, so the Korean texts put the
// particles for a vowel after them instead of the double forms 이(가) and 을(를).
TEST(Tables, KoreanParticlesFollowTheProductName)
{
    const Texts texts = readTexts(10);
    const auto subject = juce::String::fromUTF8("QMX-T4\xEA\xB0\x80");  // QMX-T4가
    const auto object = juce::String::fromUTF8("QMX-T4\xEB\xA5\xBC");   // QMX-T4를
    // Each id is paired with the product name and the particle that must follow it directly: the
    // subject particle for 11, the object particle for the other three.
    const std::pair<unsigned, juce::String> named[] = { { 11, subject }, { 20, object }, { 22, object }, { 24, object } };
    for (const auto& [id, expected] : named)
    {
        // Texts 22 and 24 take the buttons first and the product last, as in every Asian table.
        // The others have a single placeholder.
        const juce::String filled = id == 22 || id == 24 ? fill(texts[id], { "SHIFT", "SYNC", "QMX-T4" })
                                                         : fill(texts[id], { "QMX-T4" });
        EXPECT_TRUE(filled.contains(expected)) << "text id " << id << ": " << filled;
    }
    // Searches all the texts, not only the four above, for the bracketed half of either double
    // form.
    for (unsigned id = 0; id < kTexts; ++id)
        EXPECT_FALSE(texts[id].contains(juce::String::fromUTF8("(\xEA\xB0\x80)"))
                     || texts[id].contains(juce::String::fromUTF8("(\xEB\xA5\xBC)")))
            << "text id " << id << ": " << texts[id];
}

TEST(Tables, EveryTextTheScreensShowIsPresent)
{
    // Leaves out ids 0, 1, 11 and 19. Text 0 is empty in every table, so adding it here would
    // fail.
    const unsigned shown[] = { 2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 15, 16,
                               17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, kNoPermissionAway };
    for (unsigned language = 0; language < kLocaleCount; ++language)
    {
        const Texts texts = readTexts(language);
        // Trimming first makes a text of nothing but spaces or line breaks count as missing.
        for (const unsigned id : shown)
            EXPECT_TRUE(texts[id].trim().isNotEmpty()) << kTableNames[language] << " text id " << id;
    }
}

// Ctrl-C stops the update: the text said at once tells that it is being
// stopped (the controller told to end it), never that it is being completed.
struct StoppingCase
{
    unsigned language;
    // Must occur with exactly this case, whereas the words in neverSays are looked for in any
    // case.
    const char* says;
    // Word stems are enough and catch several forms at once: "complet" matches both "completar"
    // and "completo".
    std::vector<const char*> neverSays;
};

TEST(Tables, StoppingSaysTheUpdateIsStoppedNotCompleted)
{
    constexpr unsigned kStopping = 54;
    // Only languages 0 to 7 have a case here. The German literal is split after \x9F because a hex
    // escape takes in every hex digit that follows, and the "e" of "en" is one.
    const StoppingCase cases[] = {
        { 0, "stopping the update", { "complete", "finish it" } },
        { 1, "mettre fin", { "de la terminer", "achev" } },
        { 2, "abgebrochen", { "abzuschlie\xC3\x9F" "en", "abgeschlossen", "vollendet" } },
        { 3, "interrumpa", { "que la termine", "complet" } },
        { 4, "interromperlo", { "terminarlo", "complet" } },
        { 5, "af te breken", { "af te ronden", "voltooi" } },
        // "прервать" (interrupt), never "завершить его" (complete it).
        { 6, "\xD0\xBF\xD1\x80\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB0\xD1\x82\xD1\x8C",
          { "\xD0\xB7\xD0\xB0\xD0\xB2\xD0\xB5\xD1\x80\xD1\x88\xD0\xB8\xD1\x82\xD1\x8C \xD0\xB5" } },
        { 7, "interromp\xC3\xAA-la", { "conclu", "complet" } },
    };
    for (const StoppingCase& c : cases)
    {
        // Copies the string, because the array returned by readTexts is gone at the end of this
        // statement and a reference into it would dangle.
        const juce::String stopping = readTexts(c.language)[kStopping];
        SCOPED_TRACE(kTableNames[c.language]);
        EXPECT_TRUE(stopping.contains(juce::String::fromUTF8(c.says))) << stopping;
        for (const char* word : c.neverSays)
            EXPECT_FALSE(stopping.containsIgnoreCase(juce::String::fromUTF8(word))) << stopping;
    }
}

// The Portuguese table is Brazilian throughout, as its command-line texts
// are: no European turns of phrase.
TEST(Tables, PortugueseIsBrazilian)
{
    constexpr unsigned kPortuguese = 7;
    // The spaces are part of the phrases and keep them from matching inside longer words: " a
    // usar" needs a separate "a" before the verb. "registo" does not match the Brazilian
    // "registro", which has an r before the o.
    const char* const european[] = {
        "tem de ", "est\xC3\xA1 a ", "est\xC3\xA3o a ", " a usar", " a atualizar", " a aguardar", "libertar",
        "ficheiro", "ecr\xC3\xA3", "utilizador", "premir", "antes de o ", "registo",
    };
    const Texts texts = readTexts(kPortuguese);
    // Runs over the whole table, so the command-line texts are held to the same rule as the
    // window's.
    for (unsigned id = 0; id < kTexts; ++id)
        for (const char* phrase : european)
            EXPECT_FALSE(texts[id].containsIgnoreCase(juce::String::fromUTF8(phrase)))
                << "text id " << id << ": " << texts[id];
}

TEST(Tables, LanguageTableHoldsTwelveFontsAndSelfNames)
{
    // The font and the self-name of a language come from two sections of one table, and both are
    // indexed by language number.
    juce::String fonts[kLocaleCount];
    juce::String names[kLocaleCount];
    TxtLoader::Load(&language_txt_pointer, &language_txt_length, FLG_FONT_MAC, fonts, static_cast<int>(kLocaleCount));
    TxtLoader::Load(&language_txt_pointer, &language_txt_length, FLG_LANG, names, static_cast<int>(kLocaleCount));

    const char* const expectedFonts[kLocaleCount] = {
        "Arial", "Arial", "Arial", "Arial", "Arial", "Arial", "Helvetica Neue", "Arial",
        "Heiti SC", "Heiti TC", "AppleGothic Regular", "Hiragino Maru Gothic Pro W4",
    };
    // Each name is written in its own language and script. "Fran\xC3\xA7" is split from "ais"
    // because the "a" would otherwise be read as part of the hex escape.
    const char* const expectedNames[kLocaleCount] = {
        "English", "Fran\xC3\xA7" "ais", "Deutsch", "Espa\xC3\xB1ol", "Italiano", "Nederlands",
        "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", "Portugu\xC3\xAA" "s",
        "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87",
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
    };
    for (unsigned i = 0; i < kLocaleCount; ++i)
    {
        EXPECT_EQ(fonts[i], expectedFonts[i]) << i;
        EXPECT_EQ(names[i], juce::String::fromUTF8(expectedNames[i])) << i;
    }
    // The arrays above have room for just twelve entries and could not show a thirteenth;
    // countEntries reads into a larger buffer and can.
    EXPECT_EQ(countEntries(&language_txt_pointer, &language_txt_length, FLG_FONT_MAC), 12);
    EXPECT_EQ(countEntries(&language_txt_pointer, &language_txt_length, FLG_LANG), 12);
}

// ---------------------------------------------------------------- fitting

// How the screens lay out a text: its box width, font and line limit. Heights
// and limits per language follow the instruction layout.
struct Box
{
    // Names the box in failure messages.
    const char* what;
    std::vector<unsigned> ids;  // several ids are joined by "\n"
    const char* suffix;         // what the screen appends
    // In pixels. The text may overshoot it by at most half a pixel.
    float width;
    bool bold;
    bool instructionHeight;     // 10 in Chinese and Japanese, else 13
    // Indexed by language number. It is both the number of lines offered to the layout and the
    // limit checked afterwards.
    std::array<int, kLocaleCount> maxLines;
    bool fillsLines = false;    // the next block follows the last line the layout reserves
    bool unsqueezed = false;    // every line keeps the font's own width
    float height = 0.0f;        // a height of its own in every language; 0: as above
};

// Names all twelve elements, since { n } would set only the first and leave the others at 0.
constexpr std::array<int, kLocaleCount> lines(int n) { return { n, n, n, n, n, n, n, n, n, n, n, n }; }

const std::vector<Box>& boxes()
{
    // Built on the first call and kept, so the returned reference stays valid. The trailing fields
    // default when left out: "caption Choose File" gives false, true at the end to reach
    // unsqueezed past fillsLines. In the per-language lists the seventh number is Russian, which
    // is why only Russian may use two lines for "ready heading".
    static const std::vector<Box> all {
        { "caption OK", { 4 }, "", 92, true, false, lines(1) },
        { "caption Start", { 5 }, "", 92, true, false, lines(1) },
        { "caption Cancel", { 6 }, "", 92, true, false, lines(1) },
        { "caption Close", { 7 }, "", 92, true, false, lines(1) },
        { "caption Choose File", { 28 }, "", 92, true, false, lines(1), false, true },
        { "language heading", { 8 }, "\n\n", 380, true, false, lines(1) },
        { "language prompt", { 9 }, "", 360, false, false, lines(2) },
        { "file error", { 10 }, "", 295, false, false, lines(3) },
        // The not-found screen: a file named or none, then how to give one.
        // With a named file's two lines of path, seven lines end above the
        // buttons.
        { "nothing found", { 26 }, "\n\n", 295, false, false, lines(2), false, true },
        { "cannot be opened", { 27 }, "", 295, false, false, lines(2), false, true },
        { "choose or drop", { 29 }, "", 295, false, false, lines(2), false, true },
        { "ready heading", { 12 }, "\n\n", 380, true, false, { 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1 } },
        { "versions", { 13, 14 }, "", 360, false, true, lines(2) },
        { "updating heading", { 15 }, "\n\n", 380, true, false, lines(1) },
        { "please wait", { 16 }, "", 360, false, false, lines(2) },
        { "complete", { 17 }, "", 380, false, false, lines(3) },
        { "failed", { 18 }, "\n", 295, false, false, lines(1) },
        { "not recognized", { 20 }, "", 300, true, false, lines(1) },
        { "step 1", { 21 }, "", 300, false, true, { 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2 } },
        { "step 2", { 22 }, "", 300, false, true, { 3, 4, 4, 3, 4, 3, 4, 3, 2, 2, 2, 2 }, true },
        { "step 3", { 23 }, "", 300, false, true, lines(1) },
        { "start instruction", { 24 }, "", 360, false, true, { 2, 3, 3, 3, 3, 3, 3, 3, 1, 1, 2, 2 } },
        // Below the progress bar, where the buttons would be.
        { "must finish first", { 30 }, "", 380, false, false, lines(2) },
        // Below the instructions, left of "Close", in small type.
        { "no permission", { 31 }, "", 275, false, false, lines(MainComponent::kReasonLines), false, false,
          MainComponent::kReasonHeight },
        { "in use", { 32 }, "", 275, false, false, lines(MainComponent::kReasonLines), false, false,
          MainComponent::kReasonHeight },
        { "no permission away", { kNoPermissionAway }, "", 275, false, false, lines(MainComponent::kReasonLines),
          false, false, MainComponent::kReasonHeight },
    };
    return all;
}

// Builds the string as the screen shows it, with sample values in the placeholders. In English the
// "versions" box becomes "Current Version: Ver. 1.23\nUpdate Version: Ver. 1.23".
juce::String screenText(const Texts& texts, unsigned language, const Box& box)
{
    juce::StringArray parts;
    for (const unsigned id : box.ids)
    {
        // The arguments depend on the text id: version digits, buttons with the product, or the
        // product alone. The last case also serves texts without a placeholder, where fill ignores
        // the argument.
        if (id == 13 || id == 14)
            parts.add(fill(texts[id], { "1", "23" }));
        else if (id == 22 || id == 24)
            parts.add(isAsian(language) ? fill(texts[id], { "SHIFT", "SYNC", "QMX-T4" })
                                        : fill(texts[id], { "QMX-T4", "SHIFT", "SYNC" }));
        else
            parts.add(fill(texts[id], { "QMX-T4" }));
    }
    return parts.joinIntoString("\n") + box.suffix;
}

// Puts a text into the form in which the fitting test collects its glyphs. Wrapping may change the
// white space at line ends, so only the remaining characters can be compared.
juce::String withoutWhitespace(const juce::String& text)
{
    juce::String result;
    // getAndAdvance decodes one whole character and moves the pointer, so the loop has no step of
    // its own and never splits a UTF-8 sequence.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! juce::CharacterFunctions::isWhitespace(c))
            result += juce::String::charToString(c);
    }
    return result;
}

// JUCE finds the typeface of a font through the default look and feel, so the one under test has
// to be installed before anything is measured.
class Fitting : public ::testing::Test
{
protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel(&m_lookAndFeel); }
    // Must run before m_lookAndFeel is destroyed, or the default would point to a dead object.
    // GoogleTest calls TearDown before it destroys the fixture.
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    FontLookAndFeel m_lookAndFeel;
};

// Lays each text out as its screen does and checks that it keeps to its line
// limit and box width without the toolkit shortening it.
TEST_F(Fitting, EveryTranslationFitsItsBox)
{
    juce::String fonts[kLocaleCount];
    TxtLoader::Load(&language_txt_pointer, &language_txt_length, FLG_FONT_MAC, fonts, static_cast<int>(kLocaleCount));

    for (unsigned language = 0; language < kLocaleCount; ++language)
    {
        const Texts texts = readTexts(language);
        // Korean, 10, is left out on purpose of this list and keeps the larger type, so isAsian
        // cannot be used here.
        const bool smallText = language == 8 || language == 9 || language == 11;

        for (const Box& box : boxes())
        {
            // A height of the box's own comes first, then 10 for instructions in the small-type
            // languages, then 13. "step 1" is thus 10 high in Japanese but 13 in Korean, and
            // "updating heading" is 13 in both.
            const float height = box.height > 0.0f ? box.height : box.instructionHeight && smallText ? 10.0f : 13.0f;
            const int maxLines = box.maxLines[language];
            const juce::Font font(fonts[language], height, box.bold ? juce::Font::bold : juce::Font::plain);
            const juce::String text = screenText(texts, language, box);

            juce::GlyphArrangement glyphs;
            // Allows 16 pixels of height per line, so three lines get 48. The last argument lets
            // the toolkit squeeze glyphs to 70 percent of their width before it shortens the text.
            glyphs.addFittedText(font, text, 0.0f, 0.0f, box.width, 16.0f * static_cast<float>(maxLines),
                                 juce::Justification::topLeft, maxLines, 0.7f);

            // These two grow together, one entry per visible glyph, so a position found in drawn
            // also gives that character's baseline.
            juce::String drawn;
            std::vector<int> baselineOfDrawn;
            float right = 0.0f;
            for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            {
                const auto& glyph = glyphs.getGlyph(i);
                // A space left hanging at a line end would otherwise count towards the width, and
                // blank lines might count as lines.
                if (glyph.isWhitespace())
                    continue;
                drawn += juce::String::charToString(glyph.getCharacter());
                // Rounding gives all glyphs of one line the same key, which raw floating-point
                // positions might not.
                baselineOfDrawn.push_back(juce::roundToInt(glyph.getBaselineY()));
                right = juce::jmax(right, glyph.getRight());
            }
            const std::set<int> baselines(baselineOfDrawn.begin(), baselineOfDrawn.end());

            SCOPED_TRACE(std::string(kTableNames[language]) + ", " + box.what + ": " + text.toStdString());
            // A shortened text has lost characters or gained an ellipsis, so it no longer equals
            // the full text.
            EXPECT_EQ(drawn, withoutWhitespace(text)) << "shortened";
            EXPECT_LE(static_cast<int>(baselines.size()), maxLines) << "lines";
            if (box.fillsLines)
            {
                // Here the limit is also the minimum. "step 2" in English must fill exactly three
                // lines, because the next block is placed below the third whether it is used or
                // not.
                EXPECT_EQ(static_cast<int>(baselines.size()), maxLines) << "a blank line before the next block";
            }
            EXPECT_LE(right, box.width + 0.5f) << "too wide";

            // Squeezed glyphs: a line's glyphs span less than the font lays
            // the same characters out in.
            if (box.unsqueezed)
            {
                std::map<int, juce::String> lineText;
                std::map<int, std::pair<float, float>> lineSpan;
                // White space is included this time, since the natural width it is compared with
                // counts the spaces as well.
                for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
                {
                    const auto& glyph = glyphs.getGlyph(i);
                    const int baseline = juce::roundToInt(glyph.getBaselineY());
                    lineText[baseline] += juce::String::charToString(glyph.getCharacter());
                    // Inserts a span only for the first glyph on a baseline; the next two lines
                    // widen it to take in each further glyph.
                    auto [it, added] = lineSpan.try_emplace(baseline, glyph.getLeft(), glyph.getRight());
                    it->second.first = juce::jmin(it->second.first, glyph.getLeft());
                    it->second.second = juce::jmax(it->second.second, glyph.getRight());
                }
                for (const auto& [baseline, chars] : lineText)
                {
                    const float natural = font.getStringWidthFloat(chars);
                    const float span = lineSpan[baseline].second - lineSpan[baseline].first;
                    // One pixel is allowed for rounding. A line naturally 80 wide but squeezed to
                    // 90 percent spans 72, below the 79 required, and fails.
                    EXPECT_GE(span, natural - 1.0f) << "squeezed: " << chars;
                }
            }

            // A translator's line break is where the line ends: no part between
            // two breaks may wrap on its own.
            const juce::String body = text.trimEnd();
            // The trailing breaks that a box appends as its suffix are trimmed by now, so a
            // heading followed only by blank lines skips this check.
            if (body.containsChar('\n'))
            {
                juce::StringArray parts;
                parts.addTokens(body, "\n", "");
                // Blank lines draw no visible glyph and have no baseline in the set, so they must
                // not be counted as parts.
                parts.removeEmptyStrings(true);
                // The English "step 1" has one break, hence two parts, and must take exactly two
                // lines. A third would mean that one part wrapped.
                EXPECT_EQ(static_cast<int>(baselines.size()), parts.size()) << "a part wraps";
            }

            // The product name is never split over two lines.
            const int product = drawn.indexOf("QMX-T4");
            if (product >= 0)
            {
                // Compares the first character of the name with its sixth and last, the "4" at
                // offset 5, so a wrap at the hyphen is caught.
                EXPECT_EQ(baselineOfDrawn[static_cast<std::size_t>(product)],
                          baselineOfDrawn[static_cast<std::size_t>(product + 5)]) << "product name split";
            }
        }
    }
}
}
