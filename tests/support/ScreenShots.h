#pragma once

#include "includes.h"

// Pictures of the updater for people to look at, written as PNG files into
// the test artifact folder.
namespace ScreenShots
{
// The folder name under $QMX_ARTIFACTS, created if needed. When that is not
// set, under a folder of this run's own, removed when the run ends.
juce::File folder(const juce::String& name);

// The component and its children as they paint themselves; needs no display.
juce::Image ofComponent(juce::Component& component, float scale = 1.0f);

// The open pop-up list of a combo box as the toolkit lays it out: the combo
// box's width, its item height, drawn through its look-and-feel with the
// selected item ticked and one item highlighted.
juce::Image ofOpenList(juce::ComboBox& box, int highlightedItemId, float scale = 1.0f);

// The component with the open list of box dropped down under the box, as the
// user sees the language menu.
juce::Image withOpenList(juce::Component& component, juce::ComboBox& box, int highlightedItemId,
                         float scale = 1.0f);

// A short name of the font that draws Chinese, Japanese and Korean text, such
// as "noto-sans-cjk" or "wenquanyi-micro-hei", for the names of pictures that
// differ with it.
juce::String cjkFontTag();

// The folder for pictures of text: name, or name and the CJK font's short
// name in runs that choose their fonts with their own fontconfig file, so that
// runs with different fonts, even at the same time, never write one file.
juce::File folderForText(const juce::String& name);

// Writes image as PNG, replacing an older file; false when that fails.
bool save(const juce::Image& image, const juce::File& file);
}
