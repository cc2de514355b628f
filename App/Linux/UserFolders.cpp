/*
 * Resolves the download folder from the desktop's user-dirs.dirs. The form without arguments takes
 * the home folder and XDG_CONFIG_HOME from the environment and passes them to the other form,
 * which reads the file line by line and leaves quoting and $HOME to folderFromValue. An empty
 * juce::File means "no folder" along the way and becomes the home folder only in the last step.
 */
#include "UserFolders.h"

#include <cstdlib>

namespace
{
// One value of user-dirs.dirs, which the shell reads: "$HOME/Downloads" or
// "/absolute/path", in double quotes with backslash escapes, or unquoted.
// Anything else names no folder.
juce::File folderFromValue(juce::String value, const juce::File& home)
{
    value = value.trim();
    juce::String path;
    if (value.startsWithChar('"'))
    {
        for (int i = 1; i < value.length(); ++i)
        {
            const juce::juce_wchar c = value[i];
            if (c == '"')
                break;
            if (c == '\\' && i + 1 < value.length())
                path += juce::String::charToString(value[++i]);
            else
                path += juce::String::charToString(c);
        }
    }
    else
        path = value.upToFirstOccurrenceOf(" ", false, false);
    if (path.startsWith("$HOME"))
    {
        // "$HOME/Music" leaves "/Music", whose slash is dropped because getChildFile takes a
        // leading slash for an absolute path; "$HOMER/x" leaves "R/x", part of another variable's
        // name, and is refused.
        const juce::String rest = path.substring(5);
        if (rest.isNotEmpty() && ! rest.startsWithChar('/'))
            return {};
        return rest.isEmpty() ? home : home.getChildFile(rest.substring(1));
    }
    return path.startsWithChar('/') ? juce::File(path) : juce::File();
}
}

juce::File downloadFolder(const juce::File& home, const juce::String& configHome)
{
    const juce::File config = configHome.startsWithChar('/') ? juce::File(configHome) : home.getChildFile(".config");
    juce::StringArray lines;
    config.getChildFile("user-dirs.dirs").readLines(lines);

    juce::File folder;
    // No break on a match: as in a shell, the last assignment wins.
    for (const juce::String& line : lines)
    {
        const juce::String trimmed = line.trimStart();
        if (trimmed.startsWith("XDG_DOWNLOAD_DIR="))
            folder = folderFromValue(trimmed.fromFirstOccurrenceOf("=", false, false), home);
    }
    return folder != juce::File() && folder.isDirectory() ? folder : home;
}

juce::File downloadFolder()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    return downloadFolder(juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                          juce::String::fromUTF8(configHome != nullptr ? configHome : ""));
}
