#pragma once

#include <juce_core/juce_core.h>

// The languages the updater speaks, in language-index order: English, French,
// German, Spanish, Italian, Dutch, Russian, Portuguese, Simplified Chinese,
// Traditional Chinese, Korean, Japanese. The text tables, the language
// table's fonts and self-names and the language menu's item ids (index + 1)
// all follow this order.
inline constexpr unsigned kLocaleCount = 12;

struct LangList
{
    juce::String code;  // locale code that a preferred language must begin with
};

extern LangList langList[kLocaleCount];
extern LangList* plangList;

// Picks the start language from the user's preferred languages, most
// preferred first, each in the platform's canonical form ("de_CH",
// "zh-Hant_TW"). The first identifier that begins with a locale code, letter
// case ignored, decides; identifiers that are not ASCII or longer than 15
// characters are passed over. Returns the language index, or 0 (English)
// when nothing matches.
unsigned matchLocale(const juce::StringArray& canonicalIdentifiers);

// The user's preferred languages in canonical form, most preferred first.
// Each platform provides its own reading.
juce::StringArray userPreferredLocales();
