#include "CliText.h"

#include "Table.h"
#include "TxtLoader.h"

#include <juce_core/juce_core.h>

#include <cstring>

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

bool meansYes(const std::string& answer)
{
    const juce::String word = juce::String::fromUTF8(answer.c_str()).trim();
    for (const std::string& yes : { words(Text::yesLetter), words(Text::yesWord), std::string("y"),
                                    std::string("yes") })
        if (! yes.empty() && word.equalsIgnoreCase(juce::String::fromUTF8(yes.c_str())))
            return true;
    return false;
}

std::string noticeWords(const HidNotice& notice)
{
    switch (notice.kind)
    {
        case HidNotice::Kind::cannotReachDevices:
            return words(Text::cannotReachDevices,
                         { notice.detail.error != 0 ? std::strerror(notice.detail.error) : "?" });
        case HidNotice::Kind::cannotWatch: return words(Text::cannotWatch);
        case HidNotice::Kind::cannotOpen: break;
    }
    return {};
}
}
