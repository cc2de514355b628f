#pragma once

#include "includes.h"

class BtnLookAndFeel;

// A push button whose caption has its own justification, typeface and style,
// so the caption can follow the current language's font.
class AlineButton : public juce::Button
{
public:
    explicit AlineButton(const juce::String& name);
    ~AlineButton() override;

    void setButtonText(const juce::String& caption);
    void setAline(juce::Justification justification);
    void setFont(const juce::String& typefaceName);
    void setStyle(int& style);

    juce::Justification getAline() const { return m_aline; }
    const juce::String& getFontName() const { return m_fontName; }
    int getStyle() const { return m_style; }
    // The keyboard's focus mark: the button that Space presses. The updater
    // keeps its own focus, so the toolkit's keyboard focus is not used.
    void setFocusMark(bool shown);
    bool hasFocusMark() const { return m_focusMark; }
    // The caption font for the button's current height.
    juce::Font captionFont() const;

protected:
    void paintButton(juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    std::unique_ptr<BtnLookAndFeel> m_lookAndFeel;
    juce::Justification m_aline { juce::Justification::centred };
    juce::String m_fontName;
    int m_style = 0;
    bool m_focusMark = false;
};
