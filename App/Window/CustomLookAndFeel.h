#pragma once

#include "includes.h"

// Looks of the updater's widgets. They draw on top of the toolkit's default
// look; typefaces come from the default look-and-feel the main component sets.

// Pill-shaped button body with a vertical three-stop gradient that turns blue
// while the button is held down.
class BtnLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~BtnLookAndFeel() override = default;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;

    static void drawBackground(juce::Graphics& g, float x, float y, float width, float height,
                               const juce::Colour& colour, float outlineThickness, float cornerSize,
                               bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom,
                               bool isButtonDown);

    // The keyboard's focus mark: a blue ring inside the body of a button of
    // the given size, under its caption.
    static void drawFocusMark(juce::Graphics& g, float width, float height);
};

// Progress bar: grey gradient bar on a dark ground, white percentage.
class ProgressLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~ProgressLookAndFeel() override = default;

    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                         const juce::String& textToShow) override;
};

// Language menu: each self-name drawn in its own language's font, the
// highlighted item dark navy. The box and its list are light, with black
// names, like the window around them.
class LangLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LangLookAndFeel();
    ~LangLookAndFeel() override = default;

    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
};

// The outline of a button body whose corners are rounded unless told otherwise.
juce::Path createRoundedPath(float x, float y, float width, float height, float cornerSize, bool curveTopLeft,
                             bool curveTopRight, bool curveBottomLeft, bool curveBottomRight);
