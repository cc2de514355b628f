/*
 * Reads the embedded text tables and serves the program's strings, font names and language names
 * by index. Building the instance loads the fonts and languages for all locales from one table;
 * createInstance then picks a locale, and setLocale fills the strings from that locale's own
 * table. Load splits a table into lines and follows its sections, Read takes the quoted text out
 * of a line, and textFromUtf8 makes it valid before it is stored. Entries have no keys: the
 * position within a section is the index, so the order of lines matters.
 */
#include "TxtLoader.h"

#include "Binary.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

// The position here is the locale index, also used for m_fonts, m_langs and m_localeEnabled. A
// change of order has to be made in the font and language sections of the language table as well.
const ResourceEntry textList[kLocaleCount] = {
    { &english_txt_pointer, &english_txt_length },
    { &french_txt_pointer, &french_txt_length },
    { &german_txt_pointer, &german_txt_length },
    { &spanish_txt_pointer, &spanish_txt_length },
    { &italian_txt_pointer, &italian_txt_length },
    { &dutch_txt_pointer, &dutch_txt_length },
    { &russian_txt_pointer, &russian_txt_length },
    { &portuguese_txt_pointer, &portuguese_txt_length },
    { &simplified_chinese_txt_pointer, &simplified_chinese_txt_length },
    { &traditional_chinese_txt_pointer, &traditional_chinese_txt_length },
    { &korean_txt_pointer, &korean_txt_length },
    { &japanese_txt_pointer, &japanese_txt_length },
};
const ResourceEntry* ptextList = textList;

std::unique_ptr<TxtLoader> TxtLoader::m_pinstance;

namespace
{
// What a section line does to the reader: switch to a section, or end the table.
std::optional<FlgTable> classifySectionLine(std::string_view line)
{
    const auto contains = [line](std::string_view word) { return line.find(word) != std::string_view::npos; };

    // Words are looked for anywhere in the line and the first match wins, so a line with both LANG
    // and STR selects FLG_LANG.
    if (contains("EOF"))
        return std::nullopt;
    if (contains("FONT_MAC"))
        return FLG_FONT_MAC;
    if (contains("LANG"))
        return FLG_LANG;
    if (contains("STR"))
        return FLG_STR;
    return FLG_NONE;
}

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that starts with a valid sequence at text[0],
// or 0 if the bytes there are not valid UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t validSequenceLength(const unsigned char* text, std::size_t available)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    // Only the second byte's range depends on the lead. E0 80 would be overlong, ED A0 would start
    // a surrogate and F4 90 would give U+110000, so the limits below shut them out.
    unsigned char secondMin = 0x80, secondMax = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0) secondMin = 0xA0;
        if (lead == 0xED) secondMax = 0x9F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0) secondMin = 0x90;
        if (lead == 0xF4) secondMax = 0x8F;
    }
    else
        return 0;

    // The length is tested before text[1] is read, so a sequence cut off at the end of the bytes
    // is refused without reading past them.
    if (available < length || text[1] < secondMin || text[1] > secondMax)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (! isContinuationByte(text[i]))
            return 0;
    return length;
}

// Builds a text from an entry's bytes; each byte that does not belong to a
// valid UTF-8 sequence becomes U+FFFD.
juce::String textFromUtf8(const char* bytes, std::size_t count)
{
    const auto* text = reinterpret_cast<const unsigned char*>(bytes);
    std::string clean;
    clean.reserve(count);

    for (std::size_t i = 0; i < count;)
    {
        const std::size_t length = validSequenceLength(text + i, count - i);
        if (length == 0)
        {
            clean += "\xEF\xBF\xBD";
            // Moves on by one byte only, so that good text after a bad lead survives: E2 82 41
            // becomes two U+FFFD and then "A".
            ++i;
            continue;
        }
        clean.append(bytes + i, length);
        i += length;
    }

    return juce::String::fromUTF8(clean.data(), static_cast<int>(clean.size()));
}

// Drops a UTF-8 sequence that a cut left incomplete at the end of text.
std::size_t withoutPartialCharacter(const char* text, std::size_t length)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Steps back over continuation bytes to just after the lead. For "abc" followed by E2 82,
    // length is 5 and start ends at 4; the lead E2 expects 3 bytes but has 2, so 3 is returned and
    // "abc" remains.
    std::size_t start = length;
    while (start > 0 && length - start < 4 && isContinuationByte(bytes[start - 1]))
        --start;
    if (start == 0)
        return length;

    const unsigned char lead = bytes[start - 1];
    const std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return (length - (start - 1) < expected) ? start - 1 : length;
}
}

// ---------------------------------------------------------------- TxtLoader

TxtLoader::TxtLoader()
{
    // A call to Load collects one section, so the same table is read twice.
    Load(&language_txt_pointer, &language_txt_length, FLG_FONT_MAC, m_fonts, static_cast<int>(kLocaleCount));
    Load(&language_txt_pointer, &language_txt_length, FLG_LANG, m_langs, static_cast<int>(kLocaleCount));
}

void TxtLoader::createInstance()
{
    if (m_pinstance != nullptr)
        return;

    m_pinstance.reset(new TxtLoader());
    // Done after the instance is stored and not in the constructor, which loads only the fonts and
    // language names.
    m_pinstance->setLocale(m_pinstance->chkLocale());
}

TxtLoader* TxtLoader::getInstance()
{
    if (m_pinstance == nullptr)
        createInstance();
    return m_pinstance.get();
}

void TxtLoader::releaseInstance()
{
    // References returned by the getters point into the instance and end with it.
    m_pinstance.reset();
}

void TxtLoader::Load(const unsigned char* const* table, const int* length,
                     FlgTable section, juce::String* out, int max)
{
    if (table == nullptr || *table == nullptr || length == nullptr || *length <= 0 || out == nullptr)
        return;

    const auto* data = reinterpret_cast<const char*>(*table);
    const auto size = static_cast<std::size_t>(*length);
    std::array<char, kEntryBufferSize> entry {};
    FlgTable current = FLG_NONE;
    // Counts the stored entries. Slots of out past the last one found keep their earlier content.
    int count = 0;

    for (std::size_t position = 0; position < size;)
    {
        const std::size_t start = position;
        while (position < size && data[position] != '\r' && data[position] != '\n')
            ++position;
        const std::string_view line(data + start, position - start);

        // CR LF, a lone LF or a lone CR ends a line, in any mix.
        if (position < size)
            position += (data[position] == '\r' && position + 1 < size && data[position + 1] == '\n') ? 2 : 1;

        if (line.empty() || line.front() == '#')
            continue;

        if (line.front() == ':')
        {
            const auto next = classifySectionLine(line);
            // The end mark stops the reading at once, so lines after it are ignored whatever
            // section they are in.
            if (! next)
                return;
            current = *next;
            continue;
        }

        // Lines before the first section line are passed over as well, since current starts as
        // FLG_NONE. Entries beyond max are dropped, which keeps the writes inside out.
        if (current != section || count >= max)
            continue;

        // A line without a quote decodes to an empty text but still takes a slot, so the entries
        // after it keep their index.
        const std::size_t decoded = Read(line.data(), line.size(), entry.data(), entry.size());
        out[count++] = textFromUtf8(entry.data(), decoded);
    }
}

void TxtLoader::Load(unsigned index, FlgTable section, juce::String* out, int max)
{
    if (index >= kLocaleCount)
        return;
    Load(ptextList[index].pointer, ptextList[index].length, section, out, max);
}

std::size_t TxtLoader::Read(const char* line, std::size_t lineLength, char* out, std::size_t outSize)
{
    if (out == nullptr || outSize == 0)
        return 0;

    std::size_t written = 0;
    if (line == nullptr)
    {
        out[0] = '\0';
        return 0;
    }

    const char* const end = line + lineLength;
    // What stands before the first quote is ignored. The text then runs to the next unescaped
    // quote, or to the end of the line if there is none.
    const char* p = std::find(line, end, '"');
    if (p != end)
        ++p;

    // One byte is kept back for the closing NUL.
    const std::size_t capacity = outSize - 1;
    bool cut = false;

    while (p < end && *p != '"')
    {
        char c = *p++;
        if (c == '\\' && p < end)
        {
            switch (*p)
            {
                case 'r':  c = '\r'; ++p; break;
                case 'n':  c = '\n'; ++p; break;
                case 't':  c = '\t'; ++p; break;
                case '"':  c = '"';  ++p; break;
                case '\\': c = '\\'; ++p; break;
                // An unknown escape keeps its backslash, and the character after it is read as
                // ordinary text in the next round: \x gives both characters.
                default:   break;
            }
        }

        // Tested only when another byte is waiting, so a text that fits exactly does not count as
        // cut and is not trimmed.
        if (written == capacity)
        {
            cut = true;
            break;
        }
        out[written++] = c;
    }

    // The cut is made by bytes and may fall inside a character, whose leftover bytes would
    // otherwise show up as U+FFFD.
    if (cut)
        written = withoutPartialCharacter(out, written);
    out[written] = '\0';
    return written;
}

const juce::String& TxtLoader::getString(unsigned id) const
{
    // The reference is to the slot itself, which setLocale overwrites: a caller that holds on to
    // it sees the new language's text.
    return id < kTextCount ? m_strings[id] : m_empty;
}

const juce::String& TxtLoader::getFont() const
{
    return getFont(m_locale);
}

const juce::String& TxtLoader::getFont(unsigned index) const
{
    return index < kLocaleCount ? m_fonts[index] : m_empty;
}

const juce::String& TxtLoader::getLang(unsigned index) const
{
    return index < kLocaleCount ? m_langs[index] : m_empty;
}

bool TxtLoader::isLocale(unsigned index) const
{
    return index < kLocaleCount && m_localeEnabled[index];
}

void TxtLoader::setLocale(unsigned index)
{
    // An unknown index leaves the current language in place, and the current one is not read
    // again.
    if (index >= kLocaleCount || index == m_locale)
        return;

    m_locale = index;
    Load(index, FLG_STR, m_strings, static_cast<int>(kTextCount));
}

// More than a query: it also enables every locale for isLocale. The match it returns is applied by
// the caller, through setLocale.
unsigned TxtLoader::chkLocale()
{
    std::fill(std::begin(m_localeEnabled), std::end(m_localeEnabled), true);
    return matchLocale(userPreferredLocales());
}
