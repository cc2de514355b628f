#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

// The locale variables that say which languages a Linux user prefers.
struct LocaleEnvironment
{
    juce::String language;    // LANGUAGE: colon-separated, most preferred first
    juce::String lcAll;       // LC_ALL
    juce::String lcMessages;  // LC_MESSAGES
    juce::String lang;        // LANG

    static LocaleEnvironment current();
};

// A POSIX locale name in the form the language matching expects: codeset and
// modifier dropped ("de_CH.UTF-8@euro" gives "de_CH"), and Chinese written
// with its script as a Linux user means it ("zh_TW" gives "zh-Hant_TW",
// "zh_CN" and a bare "zh" give "zh-Hans...", "zh_Hant" and "zh-Hant-TW" give
// "zh-Hant..."). "C", "POSIX" and an empty name are no language and give an
// empty string.
juce::String canonicalLocale(const juce::String& posixName);

// The preferred languages in canonical form, most preferred first: the
// entries of LANGUAGE, then the first non-empty of LC_ALL, LC_MESSAGES and
// LANG. As with gettext, LANGUAGE is ignored while that locale is C or POSIX
// (or none is set). Entries that are no language are left out.
juce::StringArray preferredLocales(const LocaleEnvironment& environment);
