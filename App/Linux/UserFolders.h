#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

// The user's download folder as the desktop names it (XDG user directories):
// XDG_DOWNLOAD_DIR from user-dirs.dirs in the configuration folder, with
// $HOME expanded; the home folder when that names no existing folder.
juce::File downloadFolder();

// The same, from the given home folder and configuration folder (the value of
// XDG_CONFIG_HOME; empty or relative means home/.config).
juce::File downloadFolder(const juce::File& home, const juce::String& configHome);
