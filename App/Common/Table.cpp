/*
 * Keeps the locale codes in language-index order and turns a list of preferred languages into a
 * position in that table.
 */
#include "Table.h"

LangList langList[kLocaleCount] = {
    { "en" }, { "fr" }, { "de" }, { "es" }, { "it" }, { "nl" },
    { "ru" }, { "pt" }, { "zh-Hans" }, { "zh-Hant" }, { "ko" }, { "ja" },
};

LangList* plangList = langList;

namespace
{
constexpr int kMaxIdentifierLength = 15;

bool isShortAscii(const juce::String& identifier)
{
    if (identifier.length() > kMaxIdentifierLength)
        return false;

    for (auto p = identifier.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0x80)
            return false;

    return true;
}
}

unsigned matchLocale(const juce::StringArray& canonicalIdentifiers)
{
    for (const auto& identifier : canonicalIdentifiers)
    {
        if (identifier.isEmpty() || ! isShortAscii(identifier))
            continue;

        // The whole code must be the prefix: "zh-Hant_TW" gives 9, while a bare "zh" matches
        // neither Chinese entry and the next identifier is tried.
        for (unsigned index = 0; index < kLocaleCount; ++index)
            if (identifier.startsWithIgnoreCase(plangList[index].code))
                return index;
    }

    return 0;
}
