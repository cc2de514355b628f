/*
 * Looks up the screens' texts by id, fills in their printf-style values, breaks long paths into
 * lines and picks a language's layout metrics. The language number both indexes the metrics table
 * and decides the order of a format's arguments, so the two uses must keep the same numbering.
 * Text lookups go through the TxtLoader instance, which has to exist by then.
 */
#include "ScreenTexts.h"

#include "TxtLoader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace screen
{
namespace
{
constexpr LanguageMetrics kLanguageMetrics[kLanguageCount] = {
    { 13, 2, 3, 2 }, { 13, 2, 4, 3 }, { 13, 2, 4, 3 }, { 13, 2, 3, 3 }, { 13, 2, 4, 3 }, { 13, 2, 3, 3 },
    { 13, 2, 4, 3 }, { 13, 2, 3, 3 }, { 10, 1, 2, 1 }, { 10, 1, 2, 1 }, { 13, 1, 2, 2 }, { 10, 2, 2, 2 },
};
}

juce::String pathOnLines(const juce::String& path, const juce::Font& font, float width)
{
    juce::StringArray lines;
    juce::String line;
    for (int start = 0; start < path.length();)
    {
        // The search starts one past the piece's first character, so a leading '/' stays with its
        // folder: "/home/a.upd" splits into "/home/" and "a.upd".
        const int slash = path.indexOfChar(start + 1, '/');
        const int end = slash < 0 ? path.length() : slash + 1;
        const juce::String piece = path.substring(start, end);
        // An empty line takes the next piece whatever its width, so a folder name wider than the
        // width stays whole.
        if (line.isNotEmpty() && font.getStringWidthFloat(line + piece) > width)
        {
            lines.add(line);
            line.clear();
        }
        line += piece;
        start = end;
    }
    lines.add(line);
    if (lines.size() > kMaxPathLines)
    {
        lines.removeRange(0, lines.size() - kMaxPathLines);
        lines.set(0, juce::String::charToString(0x2026) + lines[0]);
    }
    return lines.joinIntoString("\n");
}

const LanguageMetrics& metricsFor(int language)
{
    // Numbers outside the table are clamped: -1 gives the first entry, 12 the last.
    return kLanguageMetrics[juce::jlimit(0, kLanguageCount - 1, language)];
}

juce::String formatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* buffer = nullptr;
    const int length = vasprintf(&buffer, format, args);
    va_end(args);
    if (length < 0 || buffer == nullptr)
        return {};
    juce::String result = juce::String::fromUTF8(buffer, length);
    std::free(buffer);
    return result;
}

const juce::String& text(int id) { return TxtLoader::getInstance()->getString(static_cast<unsigned>(id)); }

juce::String withButtonNames(int textId, int language, const juce::String& product)
{
    const char* format = text(textId).toRawUTF8();
    return language >= kSimplifiedChinese
        ? formatted(format, kFirstButtonName, kSecondButtonName, product.toRawUTF8())
        : formatted(format, product.toRawUTF8(), kFirstButtonName, kSecondButtonName);
}
}
