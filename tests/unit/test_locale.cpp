// Start-language detection: the matching rule over canonical identifiers and
// the Linux reading of the locale variables.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "LinuxLocale.h"
#include "Table.h"

namespace
{
// Checks the way from environment variables to a language index in its separate steps and then as
// a whole. preferredLocales turns the variables into an ordered list of identifiers, each in the
// form canonicalLocale gives, and matchLocale picks the index of the first one that begins with a
// listed code, or 0 when none does. The order of langList defines the index, so the expected
// numbers in all the tables depend on it.
struct MatchCase
{
    const char* name;
    std::vector<const char*> identifiers;
    unsigned expected;
};

class MatchRule : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchRule, FirstIdentifierBeginningWithACodeDecides)
{
    juce::StringArray identifiers;
    // One case holds bytes outside ASCII, so the identifiers must be decoded as UTF-8.
    for (const char* identifier : GetParam().identifiers)
        identifiers.add(juce::String::fromUTF8(identifier));
    EXPECT_EQ(matchLocale(identifiers), GetParam().expected);
}

// The comparison is a plain prefix test, so "kok_IN" matches "ko" and gives 10. "zh_TW" begins
// with neither "zh-Hans" nor "zh-Hant", so the "ja" after it decides and gives 11.
// "de_DE_123456789" has exactly 15 characters and still counts; the 20 of "de_DE_something_long"
// are too many.
INSTANTIATE_TEST_SUITE_P(Preferences, MatchRule, ::testing::Values(
    MatchCase { "RegionMatchesItsLanguage", { "de_CH", "fr" }, 2 },
    MatchCase { "UnlistedFirstChoiceIsPassedOver", { "sv", "it_IT" }, 4 },
    MatchCase { "ChineseWithScript", { "zh-Hant_TW", "en" }, 9 },
    MatchCase { "SimplifiedChinese", { "zh-Hans_CN" }, 8 },
    MatchCase { "ChineseWithoutScriptMatchesNothing", { "zh_TW", "ja" }, 11 },
    MatchCase { "PlainPrefixTest", { "kok_IN" }, 10 },
    MatchCase { "LetterCaseIgnored", { "EN_us" }, 0 },
    MatchCase { "LetterCaseIgnoredForScripts", { "ZH-HANT" }, 9 },
    MatchCase { "PortugueseOfBrazil", { "pt_BR" }, 7 },
    MatchCase { "EarlierPreferenceWins", { "ru_RU", "en_US" }, 6 },
    MatchCase { "NothingPreferred", {}, 0 },
    MatchCase { "NothingKnown", { "sv_SE", "fi" }, 0 },
    MatchCase { "EmptyIdentifierSkipped", { "", "nl_BE" }, 5 },
    MatchCase { "LongerThanFifteenCharactersSkipped", { "de_DE_something_long", "es" }, 3 },
    MatchCase { "FifteenCharactersStillCount", { "de_DE_123456789" }, 2 },
    MatchCase { "NonAsciiSkipped", { "fr_\xC3\xA9t\xC3\xA9", "ko_KR" }, 10 }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(LangList, CodesInLanguageIndexOrder)
{
    const char* codes[] = { "en", "fr", "de", "es", "it", "nl", "ru", "pt", "zh-Hans", "zh-Hant", "ko", "ja" };
    // Compares addresses: the pointer must refer to the very list that is checked below.
    ASSERT_EQ(plangList, langList);
    for (unsigned i = 0; i < kLocaleCount; ++i)
        EXPECT_EQ(langList[i].code, codes[i]) << i;
}

struct CanonicalCase
{
    const char* posix;
    const char* canonical;
};

class Canonical : public ::testing::TestWithParam<CanonicalCase> {};

TEST_P(Canonical, DropsCodesetAndModifierAndAddsChineseScript)
{
    EXPECT_EQ(canonicalLocale(GetParam().posix), GetParam().canonical) << GetParam().posix;
}

// A script that is written out is kept. Otherwise the region decides: CN, SG or no region give
// Hans, while TW, HK and MO give Hant. MY is in neither group, so "zh_MY" gains no script. C,
// POSIX and names with nothing before the codeset become the empty string.
INSTANTIATE_TEST_SUITE_P(Names, Canonical, ::testing::Values(
    CanonicalCase { "de_CH.UTF-8@euro", "de_CH" },
    CanonicalCase { "fr_FR.UTF-8", "fr_FR" },
    CanonicalCase { "sr_RS@latin", "sr_RS" },
    CanonicalCase { "en", "en" },
    CanonicalCase { " it_IT ", "it_IT" },
    CanonicalCase { "zh_CN.UTF-8", "zh-Hans_CN" },
    CanonicalCase { "zh_SG", "zh-Hans_SG" },
    CanonicalCase { "zh", "zh-Hans" },
    CanonicalCase { "zh.GB18030", "zh-Hans" },
    CanonicalCase { "zh_TW.Big5", "zh-Hant_TW" },
    CanonicalCase { "zh_HK", "zh-Hant_HK" },
    CanonicalCase { "zh_MO", "zh-Hant_MO" },
    CanonicalCase { "zh_MY", "zh_MY" },
    CanonicalCase { "zh_Hans", "zh-Hans" },
    CanonicalCase { "zh_Hant", "zh-Hant" },
    CanonicalCase { "zh_Hans_SG.UTF-8", "zh-Hans_SG" },
    CanonicalCase { "zh_Hant_HK", "zh-Hant_HK" },
    CanonicalCase { "zh-Hans-CN", "zh-Hans_CN" },
    CanonicalCase { "zh-Hant-TW", "zh-Hant_TW" },
    CanonicalCase { "zh-hant", "zh-Hant" },
    CanonicalCase { "zh-TW", "zh-Hant_TW" },
    CanonicalCase { "zh-CN", "zh-Hans_CN" },
    CanonicalCase { "C", "" },
    CanonicalCase { "C.UTF-8", "" },
    CanonicalCase { "POSIX", "" },
    CanonicalCase { "", "" },
    CanonicalCase { ".UTF-8", "" }),
    [](const auto& testCase) { return caseNameOf(testCase.param.posix); });

struct EnvironmentCase
{
    const char* name;
    // The values stand in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
    LocaleEnvironment environment;
    std::vector<const char*> expected;
};

class Environment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(Environment, ListsPreferredLanguagesInOrder)
{
    juce::StringArray expected;
    for (const char* identifier : GetParam().expected)
        expected.add(identifier);
    EXPECT_EQ(preferredLocales(GetParam().environment), expected);
}

// LANGUAGE may hold several names separated by colons, and the locale in force is added after
// them. That locale is the first non-empty one of the other three variables, so LC_ALL set to
// C.UTF-8 hides a German LANG and the list stays empty.
INSTANTIATE_TEST_SUITE_P(Variables, Environment, ::testing::Values(
    EnvironmentCase { "LanguageListThenLocale", { "sv:de_DE:fr", "", "", "it_IT.UTF-8" }, { "sv", "de_DE", "fr", "it_IT" } },
    EnvironmentCase { "EmptyListEntriesSkipped", { ":fr::nl:", "", "", "en_GB.UTF-8" }, { "fr", "nl", "en_GB" } },
    EnvironmentCase { "LcAllBeforeLcMessagesBeforeLang", { "", "ru_RU.UTF-8", "ja_JP.UTF-8", "en_US.UTF-8" }, { "ru_RU" } },
    EnvironmentCase { "LcMessagesBeforeLang", { "", "", "ko_KR.UTF-8", "en_US.UTF-8" }, { "ko_KR" } },
    EnvironmentCase { "LangAlone", { "", "", "", "pt_BR.UTF-8" }, { "pt_BR" } },
    EnvironmentCase { "CLocaleIsNoLanguage", { "", "C.UTF-8", "", "de_DE.UTF-8" }, {} },
    EnvironmentCase { "PosixInTheListIsSkipped", { "POSIX:es", "", "", "fr_FR" }, { "es", "fr_FR" } },
    EnvironmentCase { "ChineseGainsItsScript", { "zh_TW:ja", "", "", "en_US.UTF-8" }, { "zh-Hant_TW", "ja", "en_US" } },
    EnvironmentCase { "ScriptTagsInTheList", { "zh_Hans:zh-Hant-TW", "", "", "en_US" }, { "zh-Hans", "zh-Hant_TW", "en_US" } },
    // gettext ignores LANGUAGE while the locale is C or POSIX, or none is set.
    EnvironmentCase { "LanguageIgnoredUnderC", { "de:fr", "", "", "C" }, {} },
    EnvironmentCase { "LanguageIgnoredUnderCUtf8", { "de:fr", "", "", "C.UTF-8" }, {} },
    EnvironmentCase { "LanguageIgnoredUnderPosix", { "de:fr", "", "POSIX", "it_IT" }, {} },
    EnvironmentCase { "LanguageIgnoredUnderLcAllC", { "de:fr", "C", "ja_JP", "it_IT" }, {} },
    EnvironmentCase { "LanguageIgnoredWithoutLocale", { "de:fr", "", "", "" }, {} },
    EnvironmentCase { "LanguageCountsUnderAnyOtherLocale", { "de:fr", "", "", "en_US.UTF-8" }, { "de", "fr", "en_US" } },
    EnvironmentCase { "Nothing", { "", "", "", "" }, {} }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// On Linux "zh_TW" means traditional Chinese, so it matches before Japanese.
TEST(Detection, LinuxTaiwaneseChineseChoosesTraditionalChinese)
{
    // "zh_TW" first becomes "zh-Hant_TW", which matches index 9. Without the added script it would
    // match nothing, and Japanese, 11, would be chosen.
    EXPECT_EQ(matchLocale(preferredLocales({ "zh_TW:ja", "", "", "en_US.UTF-8" })), 9u);
    EXPECT_EQ(matchLocale(preferredLocales({ "", "", "", "zh_CN.UTF-8" })), 8u);
}

TEST(Detection, CLocaleFallsBackToEnglish)
{
    EXPECT_EQ(matchLocale(preferredLocales({ "", "", "", "C.UTF-8" })), 0u);
    // LANGUAGE asks for Japanese, but it does not count under a C locale, so the list is empty and
    // 0 is the fallback.
    EXPECT_EQ(matchLocale(preferredLocales({ "ja", "", "", "C.UTF-8" })), 0u);
}

// A Chinese script named the way desktops and browsers write it.
TEST(Detection, ChineseScriptTagsChooseTheirTable)
{
    EXPECT_EQ(matchLocale(preferredLocales({ "zh_Hant:en", "", "", "en_US.UTF-8" })), 9u);
    // The script may also come from the locale itself, here with a codeset that has to be removed
    // first.
    EXPECT_EQ(matchLocale(preferredLocales({ "", "", "", "zh_Hans.UTF-8" })), 8u);
    EXPECT_EQ(matchLocale(preferredLocales({ "zh-Hans-CN", "", "", "de_DE.UTF-8" })), 8u);
}
}
