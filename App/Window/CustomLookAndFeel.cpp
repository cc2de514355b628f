/*
 * Paints button bodies, the focus ring, the progress bar and the rows of the language menu.
 * drawButtonBackground turns a button's size and connected edges into geometry for drawBackground,
 * and both drawBackground and drawFocusMark take their shape from createRoundedPath. None of the
 * looks keeps state between calls. The menu rows depend on TxtLoader for names and fonts, and
 * while a row is drawn it changes the process-wide fallback font, which has to be put back before
 * the method ends.
 */
#include "CustomLookAndFeel.h"

#include "Loader.h"

namespace
{
constexpr float kPi = juce::MathConstants<float>::pi;
// Bounds the search through the loader's languages; MainComponent.cpp has its own constant of this
// value, and the two must agree or some menu names miss their font.
constexpr int kLanguageCount = 12;
}

// Runs clockwise from the left end of the top edge, one corner at a time. Arc angles count
// clockwise from twelve o'clock, so the top left corner goes from 1.5 pi to 2 pi. Each arc's box
// is twice cornerSize wide and high, so cornerSize should not exceed half the shorter side, or
// neighbouring arcs overlap.
juce::Path createRoundedPath(float x, float y, float width, float height, float cornerSize, bool curveTopLeft,
                             bool curveTopRight, bool curveBottomLeft, bool curveBottomRight)
{
    const float cs = cornerSize;
    const float cs2 = 2.0f * cs;
    juce::Path path;

    if (curveTopLeft)
    {
        path.startNewSubPath(x, y + cs);
        path.addArc(x, y, cs2, cs2, 1.5f * kPi, 2.0f * kPi);
    }
    else
        path.startNewSubPath(x, y);

    if (curveTopRight)
    {
        path.lineTo(x + width - cs, y);
        path.addArc(x + width - cs2, y, cs2, cs2, 0.0f, 0.5f * kPi);
    }
    else
        path.lineTo(x + width, y);

    if (curveBottomRight)
    {
        path.lineTo(x + width, y + height - cs);
        path.addArc(x + width - cs2, y + height - cs2, cs2, cs2, 0.5f * kPi, kPi);
    }
    else
        path.lineTo(x + width, y + height);

    if (curveBottomLeft)
    {
        path.lineTo(x + cs, y + height);
        path.addArc(x, y + height - cs2, cs2, cs2, kPi, 1.5f * kPi);
    }
    else
        path.lineTo(x, y + height);

    // Draws the left edge, back up to the starting point.
    path.closeSubPath();
    return path;
}

void BtnLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& colour,
                                          bool, bool isButtonDown)
{
    // The outline is one pixel thick and centred on the path, so a free edge is inset by half a
    // pixel to keep the stroke inside the component. A connected edge moves out to 0.1, closer to
    // its neighbour.
    const float left = button.isConnectedOnLeft() ? 0.1f : 0.5f;
    const float right = button.isConnectedOnRight() ? 0.1f : 0.5f;
    const float top = button.isConnectedOnTop() ? 0.1f : 0.5f;
    const float bottom = button.isConnectedOnBottom() ? 0.1f : 0.5f;

    // The corner size of -1 asks drawBackground for fully round ends. A free-standing 100 by 20
    // button gets a body of 99 by 19.
    drawBackground(g, left, top, static_cast<float>(button.getWidth()) - left - right,
                   static_cast<float>(button.getHeight()) - top - bottom, colour, 1.0f, -1.0f,
                   button.isConnectedOnLeft(), button.isConnectedOnRight(), button.isConnectedOnTop(),
                   button.isConnectedOnBottom(), isButtonDown);
}

void BtnLookAndFeel::drawBackground(juce::Graphics& g, float x, float y, float width, float height,
                                    const juce::Colour& colour, float outlineThickness, float cornerSize,
                                    bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom,
                                    bool isButtonDown)
{
    if (width <= outlineThickness || height <= outlineThickness)
        return;

    // A negative cornerSize means half the shorter side: a 99 by 19 body gets a radius of 9.5,
    // which makes its ends half circles. A corner is rounded only if both edges meeting there are
    // free, so a button connected on its left has two square corners on that side.
    const float cs = cornerSize < 0.0f ? juce::jmin(width * 0.5f, height * 0.5f) : cornerSize;
    const juce::Path outline = createRoundedPath(x, y, width, height, cs, ! (flatOnLeft || flatOnTop),
                                                 ! (flatOnRight || flatOnTop), ! (flatOnLeft || flatOnBottom),
                                                 ! (flatOnRight || flatOnBottom));

    // While the button is down the body ignores the given colour, which then affects just the
    // outline.
    const juce::Colour topColour = isButtonDown ? juce::Colour(0xFFB9C8F0) : juce::Colours::white;
    const juce::Colour middleColour = isButtonDown ? juce::Colour(0xFF529CE7) : colour.darker(0.2f);
    const juce::Colour bottomColour = isButtonDown ? juce::Colour(0xFF8CDEFD) : juce::Colours::white;

    juce::ColourGradient gradient(topColour, 0.0f, y, bottomColour, 0.0f, y + height, false);
    gradient.addColour(0.5, middleColour);
    g.setGradientFill(gradient);
    g.fillPath(outline);

    g.setColour(colour.darker(0.7f));
    g.strokePath(outline, juce::PathStrokeType(outlineThickness, juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt));
}

void BtnLookAndFeel::drawFocusMark(juce::Graphics& g, float width, float height)
{
    // Inside the outline, clear of it, in the blue of the pressed body.
    constexpr float inset = 3.0f;
    const float w = width - 2.0f * inset;
    const float h = height - 2.0f * inset;
    if (w <= 0.0f || h <= 0.0f)
        return;
    // For a 100 by 20 button the ring is 94 by 14 with a radius of 7. Its 1.5 pixel stroke starts
    // 2.25 pixels from the edge, while the body's outline ends at 1.
    const float cs = juce::jmin(w * 0.5f, h * 0.5f);
    g.setColour(juce::Colour(0xFF529CE7));
    g.strokePath(createRoundedPath(inset, inset, w, h, cs, true, true, true, true), juce::PathStrokeType(1.5f));
}

// The ground colour comes from the bar, but the fill's greys are fixed here, so setting the bar's
// foreground colour changes nothing.
void ProgressLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                          double progress, const juce::String& textToShow)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);

    g.fillAll(bar.findColour(juce::ProgressBar::backgroundColourId));

    juce::ColourGradient gradient(juce::Colour(0xFFA7A7A7), 2.0f, 2.0f, juce::Colour(0xFF6C6C6C), 2.0f, h - 4.0f,
                                  false);
    gradient.addColour(0.5, juce::Colour(0xFF646464));
    g.setGradientFill(gradient);
    // Leaves a two-pixel margin on each side: at 380 pixels wide, a progress of 0.5 fills 188 of
    // 376. Values below 0 or above 1 give an empty or a full bar.
    const float barWidth = juce::jlimit(0.0f, w - 4.0f, static_cast<float>(progress) * (w - 4.0f));
    g.fillRect(2.0f, 2.0f, barWidth, h - 4.0f);

    if (textToShow.isNotEmpty())
    {
        g.setColour(juce::Colours::white);
        g.setFont(g.getCurrentFont().withHeight(h * 0.8f).withStyle(juce::Font::plain));
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

// The toolkit's default scheme is dark; the light one supplies the text colours that
// drawPopupMenuItem looks up.
LangLookAndFeel::LangLookAndFeel()
    : juce::LookAndFeel_V4(getLightColourScheme())
{
}

void LangLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                        bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                        const juce::String& text, const juce::String& shortcutKeyText,
                                        const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    const int w = area.getWidth();
    const int h = area.getHeight();
    const float halfH = static_cast<float>(h) * 0.5f;

    juce::Graphics::ScopedSaveState saved(g);
    // From here on the row's top left corner is 0, 0; the saved state undoes this shift on each
    // way out.
    g.setOrigin(area.getPosition());

    if (isSeparator)
    {
        g.setColour(juce::Colour(0x33000000));
        g.drawLine(5.5f, halfH, static_cast<float>(w) - 5.5f, halfH);
        g.setColour(juce::Colour(0x66FFFFFF));
        g.drawLine(5.5f, halfH + 1.0f, static_cast<float>(w) - 5.5f, halfH + 1.0f);
        return;
    }

    const juce::Colour textColour = textColourToUse != nullptr ? *textColourToUse
                                                               : findColour(juce::PopupMenu::textColourId);
    // Highlighting overrides a text colour passed in by the caller.
    if (isHighlighted)
    {
        g.setColour(juce::Colour(0xFF000040));
        g.fillRect(1, 1, w - 2, h - 2);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else
        g.setColour(textColour);

    // Must follow setColour, which would reset the opacity.
    if (! isActive)
        g.setOpacity(0.3f);

    // Each self-name is drawn in its own language's font: set as the fallback
    // font, and as the typeface itself, since fonts here cover one script each.
    const juce::String previousFallback = juce::Font::getFallbackFontName();
    juce::String languageFont;
    if (auto* loader = TxtLoader::getInstance())
        for (unsigned index = 0; index < kLanguageCount; ++index)
            if (text.equalsIgnoreCase(loader->getLang(index)))
            {
                // The first name that matches, ignoring case, decides; a text that matches none
                // keeps the menu's own font.
                languageFont = loader->getFont(index);
                juce::Font::setFallbackFontName(languageFont);
                break;
            }

    juce::Font font = getPopupMenuFont();
    // Only shrinks the font: a 20 pixel row allows about 15.4.
    if (font.getHeight() > static_cast<float>(h) / 1.3f)
        font.setHeight(static_cast<float>(h) / 1.3f);
    if (languageFont.isNotEmpty())
        font.setTypefaceName(languageFont);
    g.setFont(font);

    // Room for the icon or tick, 25 pixels in a 20 pixel row; an icon takes precedence over a
    // tick.
    const int leftBorder = (h * 5) / 4;
    const int rightBorder = 4;

    if (icon != nullptr)
    {
        icon->drawWithin(g, juce::Rectangle<float>(2.0f, 1.0f, static_cast<float>(leftBorder - 4),
                                                   static_cast<float>(h - 2)),
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        const juce::Path tick = getTickShape(1.0f);
        const float ascent = font.getAscent();
        g.fillPath(tick, tick.getTransformToScaleToFit(2.0f, halfH - ascent * 0.5f,
                                                       static_cast<float>(leftBorder - 4), ascent, true));
    }

    // A long name is squeezed to as little as 70 percent of its width before it is cut short.
    g.drawFittedText(text, leftBorder, 0, w - (leftBorder + rightBorder), h, juce::Justification::centredLeft, 1,
                     0.7f);

    if (shortcutKeyText.isNotEmpty())
    {
        juce::Font shortcutFont = font;
        shortcutFont.setHeight(font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale(0.95f);
        g.setFont(shortcutFont);
        g.drawText(shortcutKeyText, leftBorder, 0, w - (leftBorder + 8), h, juce::Justification::centredRight,
                   true);
    }

    if (hasSubMenu)
    {
        // Sized from the menu's own font, so the arrow does not vary with the row's language.
        const float s = 0.6f * getPopupMenuFont().getAscent();
        const float x = static_cast<float>(w) - static_cast<float>(h) * 0.6f;
        juce::Path arrow;
        arrow.addTriangle(x, halfH - s * 0.5f, x, halfH + s * 0.5f, x + s * 0.6f, halfH);
        g.fillPath(arrow);
    }

    // The saved graphics state does not cover this global setting. A return added after the
    // language search must restore it too, or later text elsewhere would fall back to this row's
    // font.
    juce::Font::setFallbackFontName(previousFallback);
}
