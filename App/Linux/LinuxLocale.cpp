#include "LinuxLocale.h"

#include "Table.h"

#include <cstdlib>

namespace
{
juce::String environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

bool isOneOf(const juce::String& region, std::initializer_list<const char*> regions)
{
    for (const char* candidate : regions)
        if (region.equalsIgnoreCase(candidate))
            return true;
    return false;
}

// Linux names Chinese by country; the language list needs the script.
juce::String withChineseScript(const juce::String& name)
{
    const juce::String language = name.upToFirstOccurrenceOf("_", false, false);
    if (! language.equalsIgnoreCase("zh"))
        return name;

    const juce::String region = name.fromFirstOccurrenceOf("_", false, false);
    const juce::String suffix = region.isEmpty() ? juce::String() : "_" + region;

    if (region.isEmpty() || isOneOf(region, { "CN", "SG" }))
        return "zh-Hans" + suffix;
    if (isOneOf(region, { "TW", "HK", "MO" }))
        return "zh-Hant" + suffix;
    return name;
}
}

LocaleEnvironment LocaleEnvironment::current()
{
    return { environmentValue("LANGUAGE"), environmentValue("LC_ALL"),
             environmentValue("LC_MESSAGES"), environmentValue("LANG") };
}

juce::String canonicalLocale(const juce::String& posixName)
{
    const juce::String name = posixName.trim()
                                  .upToFirstOccurrenceOf(".", false, false)
                                  .upToFirstOccurrenceOf("@", false, false);

    if (name.isEmpty() || name == "C" || name == "POSIX")
        return {};

    return withChineseScript(name);
}

juce::StringArray preferredLocales(const LocaleEnvironment& environment)
{
    juce::StringArray result;

    for (const auto& entry : juce::StringArray::fromTokens(environment.language, ":", ""))
    {
        const juce::String canonical = canonicalLocale(entry);
        if (canonical.isNotEmpty())
            result.add(canonical);
    }

    for (const auto* value : { &environment.lcAll, &environment.lcMessages, &environment.lang })
    {
        if (value->isEmpty())
            continue;

        const juce::String canonical = canonicalLocale(*value);
        if (canonical.isNotEmpty())
            result.add(canonical);
        break;
    }

    return result;
}

juce::StringArray userPreferredLocales()
{
    return preferredLocales(LocaleEnvironment::current());
}
