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

bool isScript(const juce::String& part, const char* script) { return part.equalsIgnoreCase(script); }

// Linux names Chinese by country, or by script as "zh_Hans"/"zh_Hant"; tags
// may use hyphens ("zh-Hant-TW"). The language list needs the script first:
// "zh-Hans" or "zh-Hant", then the region after an underscore.
juce::String withChineseScript(const juce::String& name)
{
    juce::StringArray parts = juce::StringArray::fromTokens(name, "_-", "");
    parts.removeEmptyStrings();
    if (parts.isEmpty())
        return {};
    if (! parts[0].equalsIgnoreCase("zh"))
        return name;

    juce::String script;
    if (parts.size() > 1 && (isScript(parts[1], "Hans") || isScript(parts[1], "Hant")))
    {
        script = isScript(parts[1], "Hans") ? "zh-Hans" : "zh-Hant";
        parts.remove(1);
    }
    const juce::String region = parts.size() > 1 ? parts[1] : juce::String();
    if (script.isEmpty())
    {
        if (region.isEmpty() || isOneOf(region, { "CN", "SG" }))
            script = "zh-Hans";
        else if (isOneOf(region, { "TW", "HK", "MO" }))
            script = "zh-Hant";
        else
            return name;
    }
    return region.isEmpty() ? script : script + "_" + region;
}

// "C" and "POSIX", with any codeset ("C.UTF-8"): the locale of no language.
bool isCLocale(const juce::String& value)
{
    const juce::String name = value.trim().upToFirstOccurrenceOf(".", false, false)
                                  .upToFirstOccurrenceOf("@", false, false);
    return name == "C" || name == "POSIX";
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
    // The locale of messages: the first non-empty of LC_ALL, LC_MESSAGES and
    // LANG; none set means the C locale.
    juce::String locale = "C";
    for (const auto* value : { &environment.lcAll, &environment.lcMessages, &environment.lang })
    {
        if (value->isNotEmpty())
        {
            locale = *value;
            break;
        }
    }

    juce::StringArray result;
    // As gettext does, LANGUAGE counts only while the locale is not C.
    if (! isCLocale(locale))
    {
        for (const auto& entry : juce::StringArray::fromTokens(environment.language, ":", ""))
        {
            const juce::String canonical = canonicalLocale(entry);
            if (canonical.isNotEmpty())
                result.add(canonical);
        }
    }

    const juce::String canonical = canonicalLocale(locale);
    if (canonical.isNotEmpty())
        result.add(canonical);
    return result;
}

juce::StringArray userPreferredLocales()
{
    return preferredLocales(LocaleEnvironment::current());
}
