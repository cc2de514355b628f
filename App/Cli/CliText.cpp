/*
 * Looks up the program's texts in the spoken language, fills in their arguments and recognises a
 * typed yes. A Text value is itself an index into the string tables, so words() hands it straight
 * to TxtLoader, whose current locale is the state that speak() sets and the other functions rely
 * on. Most sentences pass through words() and then fill(). For a yes, the answer and each accepted
 * word are split into base letters and accents and compared letter by letter.
 */
#include "CliText.h"

#include "Table.h"
#include "TxtLoader.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// A letter in lower case and the accent on it (0: none): "í" and "Í" are
// 'i' with U+0301, as "i" followed by the combining accent is.
struct Letter
{
    juce::juce_wchar base = 0;
    juce::juce_wchar accent = 0;
};

// The accented letters of Latin-1, where the tables' yes words take theirs.
struct AccentedLetters
{
    // The three strings run in parallel, counted in characters: the letter at a position in lower
    // or upper has its base at that position in bases. For "Í", position 2 of the acute group,
    // that is "i".
    juce::juce_wchar accent;
    const char* lower;
    const char* upper;
    const char* bases;
};
const AccentedLetters kAccentedLetters[] = {
    { 0x300, "àèìòù", "ÀÈÌÒÙ", "aeiou" },
    { 0x301, "áéíóúý", "ÁÉÍÓÚÝ", "aeiouy" },
    { 0x302, "âêîôû", "ÂÊÎÔÛ", "aeiou" },
    { 0x303, "ãñõ", "ÃÑÕ", "ano" },
    { 0x308, "äëïöüÿ", "ÄËÏÖÜŸ", "aeiouy" },
    { 0x327, "ç", "Ç", "c" },
};

bool isCombiningAccent(juce::juce_wchar c) { return c >= 0x300 && c <= 0x36F; }

Letter letterOf(juce::juce_wchar c)
{
    for (const AccentedLetters& group : kAccentedLetters)
    {
        int at = juce::String::fromUTF8(group.lower).indexOfChar(c);
        if (at < 0)
            at = juce::String::fromUTF8(group.upper).indexOfChar(c);
        if (at >= 0)
            return { static_cast<juce::juce_wchar>(group.bases[at]), group.accent };
    }
    return { juce::CharacterFunctions::toLowerCase(c), 0 };
}

std::vector<Letter> lettersOf(const juce::String& word)
{
    std::vector<Letter> letters;
    for (auto p = word.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        // A combining accent joins the letter before it. With no letter before it, or one that
        // already has an accent, it stands as a letter of its own, so the lengths differ and the
        // word does not match.
        if (isCombiningAccent(c) && ! letters.empty() && letters.back().accent == 0)
            letters.back().accent = c;
        else
            letters.push_back(letterOf(c));
    }
    return letters;
}

// Whether an answer writes the word, letter case aside, with each accent
// the word has or without it.
bool writes(const juce::String& answer, const juce::String& word)
{
    const std::vector<Letter> given = lettersOf(answer);
    const std::vector<Letter> wanted = lettersOf(word);
    // An empty answer never matches, so pressing Enter alone is not a yes.
    if (given.empty() || given.size() != wanted.size())
        return false;
    // Against "sí", "si" passes because it gives no accent, while "sì" fails because 0x300 is not
    // 0x301.
    for (std::size_t i = 0; i < given.size(); ++i)
        if (given[i].base != wanted[i].base || (given[i].accent != 0 && given[i].accent != wanted[i].accent))
            return false;
    return true;
}
}

namespace cli
{
int languageOfCode(const std::string& code)
{
    for (unsigned index = 0; index < kLocaleCount; ++index)
        if (juce::String(code).equalsIgnoreCase(plangList[index].code))
            return static_cast<int>(index);
    return -1;
}

std::string languageCodes()
{
    juce::StringArray codes;
    for (unsigned index = 0; index < kLocaleCount; ++index)
        codes.add(plangList[index].code);
    return codes.joinIntoString(", ").toStdString();
}

void speak(int language)
{
    auto* loader = TxtLoader::getInstance();
    // An index out of range, such as -1, leaves the loader on the locale it has.
    if (language >= 0 && language < static_cast<int>(kLocaleCount))
        loader->setLocale(static_cast<unsigned>(language));
}

int spokenLanguage() { return static_cast<int>(TxtLoader::getInstance()->getLocale()); }

std::string fill(const std::string& pattern, std::initializer_list<std::string> arguments)
{
    std::string result;
    auto next = arguments.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        const char c = pattern[i];
        // Only %s and %d are conversions; any other percent sign is copied. Arguments are not
        // scanned again, so a file name containing "%s" comes out as it is.
        if (c == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd'))
        {
            if (next != arguments.end())
                result += *next++;
            ++i;
            continue;
        }
        result += c;
    }
    return result;
}

std::string words(Text id, std::initializer_list<std::string> arguments)
{
    return fill(TxtLoader::getInstance()->getString(static_cast<unsigned>(id)).toStdString(), arguments);
}

std::string duration(int milliseconds)
{
    // 10000 gives 10 s, but 1500 stays 1500 ms, so no fraction is ever rounded away.
    return milliseconds % 1000 == 0 ? words(Text::seconds, { std::to_string(milliseconds / 1000) })
                                    : words(Text::milliseconds, { std::to_string(milliseconds) });
}

std::string labelled(const std::string& name, const std::string& what) { return words(Text::labelled, { name, what }); }

LocalSession userSession()
{
    // Any other value of the variable is ignored and the system is asked.
    if (const char* given = std::getenv("QMX_UPDATE_LOCAL_SESSION"))
    {
        const std::string answer(given);
        if (answer == "at-the-machine")
            return LocalSession::atTheMachine;
        if (answer == "away")
            return LocalSession::away;
        if (answer == "unknown")
            return LocalSession::unknown;
    }
    return localSession();
}

std::string noPermissionWords(const std::string& node, LocalSession session)
{
    // An unknown session is worded as if the user were at the machine; noPermissionReason draws
    // the same line.
    return words(session == LocalSession::away ? Text::noPermissionAway : Text::noPermission, { node });
}

const char* noPermissionReason(LocalSession session)
{
    return session == LocalSession::away ? "permission-no-local-session" : "permission";
}

bool meansYes(const std::string& answer)
{
    const juce::String given = juce::String::fromUTF8(answer.c_str()).trim();
    // The English words count in each language, so "y" works even where the prompt shows another
    // letter.
    for (const std::string& yes : { words(Text::yesLetter), words(Text::yesWord), std::string("y"),
                                    std::string("yes") })
        if (writes(given, juce::String::fromUTF8(yes.c_str())))
            return true;
    return false;
}

std::string noticeWords(const HidNotice& notice)
{
    switch (notice.kind)
    {
        case HidNotice::Kind::cannotReachDevices:
            // With no error number there is nothing for strerror to explain, so a question mark
            // takes its place.
            return words(Text::cannotReachDevices,
                         { notice.detail.error != 0 ? std::strerror(notice.detail.error) : "?" });
        case HidNotice::Kind::cannotWatch: return words(Text::cannotWatch);
        case HidNotice::Kind::cannotOpen: break;
    }
    return {};
}
}
