/*
 * Draws a button whose background comes from BtnLookAndFeel and whose caption the button fits
 * itself. paintButton lays down the background, then the focus mark if set, then the caption on
 * top. The setters for alignment, font and style only store their value, so call setButtonText
 * after them, which repaints even when the caption stays the same.
 */
#include "AlineButton.h"

#include "CustomLookAndFeel.h"

namespace
{
constexpr int kCaptionInset = 4;
constexpr float kMaxCaptionHeight = 13.0f;
constexpr float kMinimumHorizontalScale = 0.7f;
const juce::Colour kCaptionColour { 0xFF101010 };
}

AlineButton::AlineButton(const juce::String& name)
    : juce::Button(name),
      m_lookAndFeel(std::make_unique<BtnLookAndFeel>()),
      m_fontName(juce::Font::getDefaultSansSerifFontName())
{
    setLookAndFeel(m_lookAndFeel.get());
    setColour(juce::TextButton::buttonColourId, juce::Colours::black);
    setColour(juce::TextButton::buttonOnColourId, juce::Colours::black);
}

AlineButton::~AlineButton()
{
    // The look must outlive its use by this button.
    setLookAndFeel(nullptr);
    m_lookAndFeel.reset();
}

void AlineButton::setButtonText(const juce::String& caption)
{
    // The base class ignores an unchanged caption, which would leave a new font or alignment
    // unseen.
    if (caption == getButtonText())
        repaint();
    else
        juce::Button::setButtonText(caption);
}

void AlineButton::setAline(juce::Justification justification) { m_aline = justification; }
void AlineButton::setFont(const juce::String& typefaceName) { m_fontName = typefaceName; }
void AlineButton::setStyle(int& style) { m_style = style; }

void AlineButton::setFocusMark(bool shown)
{
    if (shown == m_focusMark)
        return;
    m_focusMark = shown;
    repaint();
}

juce::Font AlineButton::captionFont() const
{
    // Text takes 80% of the height up to the cap: a height of 15 gives 12, while 20 would give 16
    // and is held at 13.
    return juce::Font(m_fontName, juce::jmin(kMaxCaptionHeight, static_cast<float>(getHeight()) * 0.8f), m_style);
}

void AlineButton::paintButton(juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const auto colour = findColour(getToggleState() ? juce::TextButton::buttonOnColourId
                                                    : juce::TextButton::buttonColourId);
    getLookAndFeel().drawButtonBackground(g, *this, colour, isMouseOverButton, isButtonDown);
    if (m_focusMark)
        BtnLookAndFeel::drawFocusMark(g, static_cast<float>(getWidth()), static_cast<float>(getHeight()));

    g.setFont(captionFont());
    g.setColour(kCaptionColour);
    // One line only: a long caption is squeezed to at most 70% of its width before it is
    // shortened.
    g.drawFittedText(getButtonText(), kCaptionInset, kCaptionInset, getWidth() - 2 * kCaptionInset,
                     getHeight() - 2 * kCaptionInset, m_aline, 1, kMinimumHorizontalScale);
}
