#pragma once

#include "includes.h"

// The language table names each language's font as a Mac does ("Arial",
// "Heiti SC", "Hiragino Maru Gothic Pro W4", ...). On Linux those names are
// resolved to installed fonts that cover the language's script: a font
// metric-compatible with Arial for the European languages and Russian, a CJK
// font (also from .ttc collections, which the toolkit does not scan) for the
// Chinese, Korean and Japanese names. CJK characters are sized by their em
// box, as the named fonts size them, so that they fill the font height
// whatever line spacing the installed CJK font has; where bold is asked for
// and the font has no bold weight, its outlines are emboldened. A glyph that
// the chosen font lacks is taken from the next installed font that has it, so
// a list that mixes scripts, like the language menu, shows every name. The
// toolkit's default sans-serif name resolves like "Arial"; other names of
// installed fonts are left to the toolkit.
//
// Always returns a typeface; the toolkit's own choice when no font could be
// resolved at all.
juce::Typeface::Ptr resolveTypeface(const juce::Font& font);

// The look-and-feel through which the toolkit asks for typefaces while it is
// the default look-and-feel. It clears the toolkit's typeface cache when it is
// created and destroyed, so install it as the default right after creating it.
class FontLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FontLookAndFeel();
    ~FontLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
};
