#pragma once

#include "Table.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// A section of a text table. As the reader's state, FLG_NONE stands for "no
// section": before the first section line, or after a section line that names
// none the program reads (":FONT_WIN" among them).
enum FlgTable
{
    FLG_NONE = 0,
    FLG_FONT_MAC = 2,
    FLG_LANG = 3,
    FLG_STR = 4,
};

// An embedded resource as the build lays it out: the addresses of its
// pointer variable and of its length.
struct ResourceEntry
{
    const unsigned char* const* pointer;
    const int* length;
};

extern const ResourceEntry textList[kLocaleCount];  // one text table per language
extern const ResourceEntry* ptextList;

// Every text the updater shows, the languages' self-names and their fonts,
// read from the embedded text tables. One instance per process.
class TxtLoader
{
public:
    // The window's texts (ids 0 to 32), then qmx-update's (33 to 100),
    // then the file chooser's filter name (101), the transport's notices
    // as both programs word them (102, 103), the units of a time and the
    // separator of a name and what it has (104 to 106), and a controller
    // that the udev rule cannot let this user open as qmx-update (107) and
    // the window (108) word it, then qmx-update's again (109).
    static constexpr unsigned kTextCount = 110;
    // A decoded entry holds at most kEntryBufferSize - 1 bytes; a longer one is
    // cut at the last whole UTF-8 character that fits.
    static constexpr std::size_t kEntryBufferSize = 2048;

    static void createInstance();
    static TxtLoader* getInstance();
    static void releaseInstance();

    virtual ~TxtLoader() = default;

    // Reads the entries of one section of a table into out[0], out[1], ...,
    // at most max of them. Elements past the last entry found keep their
    // contents. Reading stops at the ":EOF" line or the table's end.
    static void Load(const unsigned char* const* table, const int* length,
                     FlgTable section, juce::String* out, int max);
    // The same for the text table of a language (index 0-11).
    static void Load(unsigned index, FlgTable section, juce::String* out, int max);

    // Decodes the quoted entry of one line (without its line end) into out as
    // NUL-terminated bytes and returns their count. A line without a double
    // quote yields the empty text.
    static std::size_t Read(const char* line, std::size_t lineLength, char* out, std::size_t outSize);

    const juce::String& getString(unsigned id) const;
    const juce::String& getFont() const;
    const juce::String& getFont(unsigned index) const;
    const juce::String& getLang(unsigned index) const;

    unsigned getLocale() const { return m_locale; }
    bool isLocale(unsigned index) const;
    void setLocale(unsigned index);
    unsigned chkLocale();

private:
    TxtLoader();

    std::uint32_t m_locale = 0xFFFFFFFFu;
    juce::String m_empty;
    bool m_localeEnabled[kLocaleCount] = {};
    juce::String m_fonts[kLocaleCount];
    juce::String m_langs[kLocaleCount];
    juce::String m_strings[kTextCount];

    static std::unique_ptr<TxtLoader> m_pinstance;
};
