/*
 * Renders components and combo box lists into images without opening a window, and picks the
 * folder and file names they are saved under. A test typically gets a folder, draws with one of
 * the image functions and passes both to save. The list is not a real pop-up: it is measured and
 * painted here through the box's look-and-feel, then pasted onto the component's picture when both
 * are wanted.
 */
#include "ScreenShots.h"

#include "Fonts.h"
#include "ScratchFolder.h"

#include <cstdlib>

namespace ScreenShots
{
juce::File folder(const juce::String& name)
{
    juce::File root;
    // Only an absolute path counts; a relative one is treated like an unset variable, so pictures
    // never land relative to the working directory.
    if (const char* artifacts = std::getenv("QMX_ARTIFACTS"); artifacts != nullptr && artifacts[0] == '/')
    {
        root = juce::File(juce::String::fromUTF8(artifacts));
    }
    else
    {
        // The pictures are still drawn and written, into a folder of this
        // run's own that goes when the run ends.
        static const ScratchFolder ownFolder("qmx-artifacts");
        root = ownFolder.get();
    }
    // The scratch folder could not be made. Going on would resolve name against an empty File, so
    // callers get an empty File instead.
    if (root == juce::File())
        return {};
    const juce::File result = root.getChildFile(name);
    result.createDirectory();
    return result;
}

juce::Image ofComponent(juce::Component& component, float scale)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, scale);
}

namespace
{
struct ListItem
{
    juce::String text;
    int id;
    bool ticked;
};

juce::Label* labelOf(juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}
}

// Works in two passes, because the image size must be known before painting: the first measures
// each item and collects the widest width and total height, the second draws the rows from top to
// bottom. Sizes stay in unscaled units; only the image and the transform use scale, so a 200 by 90
// list at scale 2 gives a 400 by 180 image.
juce::Image ofOpenList(juce::ComboBox& box, int highlightedItemId, float scale)
{
    auto& lookAndFeel = box.getLookAndFeel();
    const auto* label = labelOf(box);
    const int standardHeight = label != nullptr ? label->getHeight() : 0;
    const int border = lookAndFeel.getPopupMenuBorderSize();

    std::vector<ListItem> items;
    int width = box.getWidth();
    int height = 0;
    std::vector<int> heights;
    for (juce::PopupMenu::MenuItemIterator it(*box.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        int idealWidth = 0;
        int idealHeight = 0;
        lookAndFeel.getIdealPopupMenuItemSize(item.text, item.isSeparator, standardHeight, idealWidth, idealHeight);
        items.push_back({ item.text, item.itemID, item.itemID == box.getSelectedId() });
        heights.push_back(idealHeight);
        width = juce::jmax(width, idealWidth + 2 * border);
        height += idealHeight;
    }
    height += 2 * border;

    juce::Image image(juce::Image::ARGB, juce::roundToInt(static_cast<float>(width) * scale),
                      juce::roundToInt(static_cast<float>(height) * scale), true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    lookAndFeel.drawPopupMenuBackground(g, width, height);

    int y = border;
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const juce::Rectangle<int> area(border, y, width - 2 * border, heights[i]);
        lookAndFeel.drawPopupMenuItem(g, area, false, true, items[i].id == highlightedItemId, items[i].ticked, false,
                                      items[i].text, {}, nullptr, nullptr);
        y += heights[i];
    }
    return image;
}

juce::Image withOpenList(juce::Component& component, juce::ComboBox& box, int highlightedItemId, float scale)
{
    const juce::Image screen = ofComponent(component, scale);
    const juce::Image list = ofOpenList(box, highlightedItemId, scale);
    // The box's lower left corner in the component's coordinates, multiplied by scale because both
    // pictures are already in scaled pixels.
    const juce::Point<int> at = component.getLocalPoint(&box, juce::Point<int>(0, box.getHeight())) * scale;

    // Grows past the component's picture where the list hangs over its right or lower edge, so the
    // list is never cut off.
    juce::Image image(juce::Image::ARGB, juce::jmax(screen.getWidth(), at.x + list.getWidth()),
                      juce::jmax(screen.getHeight(), at.y + list.getHeight()), true);
    juce::Graphics g(image);
    g.drawImageAt(screen, 0, 0);
    g.drawImageAt(list, at.x, at.y);
    return image;
}

juce::String cjkFontTag()
{
    // Asks for a font by name and uses the name of the typeface that was actually resolved, so the
    // tag follows the fonts the run can see.
    auto typeface = resolveTypeface(juce::Font("Heiti SC", 13.0f, juce::Font::plain));
    juce::String family = typeface != nullptr ? typeface->getName() : juce::String("none");
    if (family.endsWith(" SC"))
        family = family.dropLastCharacters(3);  // one family per script: name the family
    return family.toLowerCase().replaceCharacter(' ', '-');
}

juce::File folderForText(const juce::String& name)
{
    const char* privateFonts = std::getenv("FONTCONFIG_FILE");
    return folder(privateFonts != nullptr && privateFonts[0] != '\0' ? name + "-" + cjkFontTag() : name);
}

bool save(const juce::Image& image, const juce::File& file)
{
    // FileOutputStream opens an existing file at its end, so without this the new PNG would be
    // appended to the old one.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(image, stream);
}
}
