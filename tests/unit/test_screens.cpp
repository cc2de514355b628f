// The updater's seven screens in all twelve languages: where each text block
// is laid out, which widgets show, whether every glyph stays clear of the
// window's edges and of the widgets, and pictures of every screen for people
// to look at.
#include "CaseName.h"
#include "ScreenShots.h"
#include "WindowFixture.h"

#include "CustomLookAndFeel.h"
#include "Fonts.h"
#include "Loader.h"

#include <algorithm>
#include <array>
#include <string>

namespace
{
using Status = UpdateEngine::UpdaterStatus_t;
// The loops below run over this many languages and the array of codes is sized by it. A language
// is a number from 0 to 11 here. The language menu's item ids are one higher, 1 to 12.
constexpr int kLanguages = 12;
// Positions in the language order, named for the tests that single a language out. The tables
// below use bare numbers for the rest: 1 French, 2 German, 3 Spanish, 4 Italian.
constexpr int kEnglish = 0, kRussian = 6, kSimplifiedChinese = 8, kTraditionalChinese = 9, kKorean = 10,
              kJapanese = 11;

// Indexed by the same number that setLocale takes, so the order must agree with the constants
// above: "ru" at 6, "zh-Hans" at 8, "ja" at 11. The codes only label failures and picture files,
// so a wrong order would mislabel them without failing a test.
const char* const kLanguageCodes[kLanguages] = { "en", "fr", "de", "es", "it", "nl",
                                                 "ru", "pt", "zh-Hans", "zh-Hant", "ko", "ja" };

// The order matters: Screens::show attaches an openable controller for a screen that compares at
// or after ready. The two no-controller variants after it are caught by an earlier branch there. A
// new screen placed after ready gets a controller unless show handles it first.
enum class Screen
{
    languageSelection, // A
    invalidFile,       // B
    notFound,          // no update file found, and the chooser cancelled
    notFoundNamed,     // the named update file cannot be opened
    noController,      // C
    ready,             // D
    updating,          // E
    complete,          // F
    failed,            // G
    noControllerNoPermission, // C, a controller present that this user may not open
    noControllerInUse,        // C, a controller present that another updater holds
    updatingCloseRefused,     // E, after a close request
};

// The screens without a controller come first: a controller attached for a
// later screen stays present.
const Screen kAllScreens[] = { Screen::languageSelection, Screen::invalidFile, Screen::notFound,
                               Screen::notFoundNamed, Screen::noController, Screen::noControllerNoPermission,
                               Screen::noControllerInUse, Screen::ready, Screen::updating,
                               Screen::updatingCloseRefused, Screen::complete, Screen::failed };

// The names go into picture file names, failure traces and, with the hyphens replaced, test names.
// They must therefore be unique and keep to letters, digits and hyphens.
std::string nameOf(Screen screen)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new screen that has no name yet.
    switch (screen)
    {
        case Screen::languageSelection: return "A-language-selection";
        case Screen::invalidFile:       return "B-invalid-file";
        case Screen::notFound:          return "N-not-found";
        case Screen::notFoundNamed:     return "N-not-found-named";
        case Screen::noController:      return "C-no-controller";
        case Screen::ready:             return "D-ready";
        case Screen::updating:          return "E-updating";
        case Screen::complete:          return "F-complete";
        case Screen::failed:            return "G-failed";
        case Screen::noControllerNoPermission: return "C-no-controller-no-permission";
        case Screen::noControllerInUse:        return "C-no-controller-in-use";
        case Screen::updatingCloseRefused:     return "E-updating-close-refused";
    }
    return "?";
}

// No font has a glyph at this private-use code point, so what a typeface draws
// there is its stand-in for characters it lacks.
constexpr juce::juce_wchar kMissing = 0x10FFFD;

bool drawsRealGlyph(const juce::Font& font, juce::juce_wchar c)
{
    auto typeface = font.getTypefacePtr();
    juce::Path outline;
    if (typeface == nullptr || ! typeface->getOutlineForGlyph(static_cast<int>(c), outline) || outline.isEmpty())
        return false;
    juce::Path standIn;
    typeface->getOutlineForGlyph(static_cast<int>(kMissing), standIn);
    // If the typeface draws nothing at the missing code point, standIn stays empty. The outline,
    // known here not to be empty, then differs from it and counts as real.
    return outline != standIn;
}

// The counterpart of drawnText for a block's source text. With whitespace gone from both, line
// breaks and spaces dropped by the layout make no difference, while a cut or an added ellipsis
// does.
juce::String withoutWhitespace(const juce::String& text)
{
    juce::String result;
    // getAndAdvance moves the pointer on by a whole character, which is why the loop has no
    // increment. It stops at the string's end, so an empty text gives an empty result.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! juce::CharacterFunctions::isWhitespace(c))
            result += juce::String::charToString(c);
    return result;
}

// Prints x, y, width and height in the order ExpectedBlock lists them, so that a failure can be
// compared with the table by eye.
std::string describe(const juce::Rectangle<float>& r)
{
    return "(" + std::to_string(r.getX()) + ", " + std::to_string(r.getY()) + ", " + std::to_string(r.getWidth())
         + ", " + std::to_string(r.getHeight()) + ")";
}

// A main component brought to one of its screens, in any language.
class Screens : public WindowFixture
{
protected:
    // The name is read once the base class is set up and before any component exists. The fallback
    // font belongs to the whole process and changes with the chosen language, so a test must hand
    // it back.
    void SetUp() override
    {
        WindowFixture::SetUp();
        m_previousFallback = juce::Font::getFallbackFontName();
    }

    // The font name is put back last, so that nothing in the base class's teardown can change it
    // again for the tests that follow.
    void TearDown() override
    {
        WindowFixture::TearDown();
        juce::Font::setFallbackFontName(m_previousFallback);
    }

    // Starts a new component and brings it to screen; any earlier one and its
    // controller go first.
    void show(Screen screen, std::int32_t releaseNumber = 0x0101, int fileVersion = 123)
    {
        // The old component is destroyed before the unplugging below, so it is no longer there to
        // react to a controller that disappears.
        component.reset();
        device.reset();
        if (m_unopenable != 0)
            hid.unplug(m_unopenable);
        // Zero means that no such controller is plugged in. Without this reset the next show would
        // unplug the same id a second time.
        m_unopenable = 0;
        hid.deliverAll(1000);
        // A file left by an earlier show would turn the not-found screen into another one. The
        // other screens get a new file below, so no version or bad checksum carries over.
        folder.getChildFile(UpdateFile::kFileName).deleteFile();

        // The named-file screen gets a good file here as well. It ends up without one because the
        // engine is pointed at a missing path further down.
        if (screen != Screen::notFound)
        {
            UpdBuilder builder;
            builder.version(fileVersion);
            // One corrupted checksum is enough to make the file invalid. The rest of it stays as
            // the builder makes it.
            if (screen == Screen::invalidFile)
                builder.at(4).corruptChecksum = true;
            writeUpdateFile(builder);
        }
        // Both of these screens come after ready in the enum, so they must be caught before the
        // comparison with ready. Otherwise they would get a controller that opens and never show
        // their reason.
        const bool unopenable = screen == Screen::noControllerNoPermission || screen == Screen::noControllerInUse;
        if (unopenable)
        {
            // The controller is present, with its open problem set, before the component is
            // created. The component therefore has no moment in which it could open it.
            m_unopenable = hid.addDevice(0x100, kHidVendorId, HidDeviceType[1], releaseNumber);
            hid.setOpenProblem(m_unopenable, screen == Screen::noControllerInUse ? HidOpenProblem::inUse
                                                                                 : HidOpenProblem::permissionDenied);
        }
        else if (screen >= Screen::ready)
            attachController(releaseNumber);
        // Takes the place of the file dialog: it keeps the callback and returns at once, and
        // calling m_chosen later gives the answer. It is set before createComponent so that it is
        // in place before any click can ask for a file.
        chooseFile = [this](const juce::String&, const juce::File&, const juce::String&,
                            MainComponent::Environment::FileChosen done) { m_chosen = std::move(done); };
        // A new component starts on the language screen, so that case is finished here. The other
        // screens are reached by the click on OK below.
        createComponent();
        if (screen == Screen::languageSelection)
            return;
        // This happens before OK is clicked, so the engine already holds the missing path when the
        // language screen is left.
        if (screen == Screen::notFoundNamed)
            component->getEngine().takeUpdateFile(folder.getChildFile(kMissingFile));

        // Leaves the language screen. Which screen follows depends on the file and the controller
        // prepared above, so invalid-file, no-controller and ready need no further step.
        clickOk();
        // An empty juce::File is how the chooser reports that nothing was picked.
        if (screen == Screen::notFound)
            m_chosen(juce::File());
        // The complete screen is reached by way of updating, as in a real run. The failed screen
        // is entered straight from ready.
        if (screen == Screen::updating || screen == Screen::complete || screen == Screen::updatingCloseRefused)
            applyStatus(Status::UPDATER_UPDATING);
        if (screen == Screen::updatingCloseRefused)
        {
            // The call does two jobs: it checks that the close is refused, and it puts the refusal
            // line on the screen. A failed ASSERT returns only from show, so the calling test
            // carries on with whatever screen it has.
            ASSERT_FALSE(component->closeRequested());
        }
        if (screen == Screen::complete)
            applyStatus(Status::UPDATER_COMPLETE);
        if (screen == Screen::failed)
            applyStatus(Status::UPDATER_FAILED);
    }

    // A status posted as the update thread posts it, applied at once.
    void applyStatus(Status status)
    {
        // The first call posts the status and the second carries it out on this thread, so no
        // message loop has to run in between.
        component->getEngine().setUpdateStatus(status);
        component->getEngine().applyPostedStatus();
        // The engine may ignore a posted status, as it does with ready when the file is invalid.
        // The check catches that here, before a test goes on to examine the wrong screen.
        ASSERT_EQ(component->getEngine().getStatus(), status);
    }

    // Changes the locale and lays the current screen out again without going through the menu.
    // Blocks and glyph positions read before the call belong to the previous language, so read
    // them again.
    void setLanguage(int language)
    {
        TxtLoader::getInstance()->setLocale(static_cast<unsigned>(language));
        component->updateCtrl();
    }

    // The reference points into the current component, so it must not be kept across a call to
    // show, which destroys that component.
    const std::vector<MainComponent::TextBlock>& blocks() const { return component->getTextBlocks(); }
    // All blocks share one glyph arrangement, and firstGlyph and endGlyph are positions in it. The
    // index is not checked.
    const juce::PositionedGlyph& glyphAt(int index) const { return component->getTextGlyphs().begin()[index]; }

    // Reads the text from the language's own table instead of from the component, so an expected
    // value does not depend on the current locale or on the layout under test. The id is a
    // position in the table, is not checked, and must be below kTextCount.
    static juce::String tableText(int language, int id)
    {
        juce::String texts[TxtLoader::kTextCount];
        TxtLoader::Load(static_cast<unsigned>(language), FLG_STR, texts, static_cast<int>(TxtLoader::kTextCount));
        return texts[id];
    }

    // The non-whitespace characters a block put on the screen.
    juce::String drawnText(const MainComponent::TextBlock& block) const
    {
        juce::String drawn;
        // endGlyph is one past the block's last glyph. A block with no glyphs gives an empty
        // string.
        for (int i = block.firstGlyph; i < block.endGlyph; ++i)
            if (! glyphAt(i).isWhitespace())
                drawn += juce::String::charToString(glyphAt(i).getCharacter());
        return drawn;
    }

    // The rectangles that text must keep clear of on the current screen.
    std::vector<std::pair<std::string, juce::Rectangle<float>>> visibleWidgets() const
    {
        // Hidden widgets are left out, since text may run over the place where they would be. The
        // result holds for the current screen only and has to be fetched again after a change.
        std::vector<std::pair<std::string, juce::Rectangle<float>>> result;
        const std::pair<const char*, juce::Component*> widgets[] = {
            { "language menu", component->getLangComboBox() },
            { "progress bar", component->getProgressBar() },
            { "OK button", component->getOkButton() },
            { "Cancel button", component->getCancelButton() },
        };
        for (const auto& [name, widget] : widgets)
            if (widget->isVisible())
                result.emplace_back(name, widget->getBounds().toFloat());
        // The icon is not among the widgets above, so its rectangle is written out here. It ends
        // at x 84 (20 + 64), and the text beside it starts at x 105 in the geometry cases.
        if (component->isIconShown())
            result.emplace_back("icon", juce::Rectangle<float>(20, 15, 64, 64));
        return result;
    }

    // A file in folders deep enough for its path to take two lines.
    static constexpr const char* kMissingFile = "Firmware updates/QMX-T4 controller/2024 spring/QMX-T4 firmware 2.04.upd";

    juce::String m_previousFallback;
    // The callback of the last file chooser that was opened. Calling it plays the user's answer.
    MainComponent::Environment::FileChosen m_chosen;
    // The controller that show plugged in for a screen where it cannot be opened, or 0 for none.
    // This relies on the fake platform never giving out 0 as an id.
    FakeHidPlatform::DeviceId m_unopenable = 0;
};

// ------------------------------------------------------------ block geometry

struct ExpectedBlock
{
    // The box is in the component's own coordinates. The boxes that are 150, 124, 103 or 119 high
    // run down to about the window's bottom edge at 170, for example 46 + 124.
    float x, y, width, height;
    // In the cases below this is the box height divided by 13, rounded down, whatever the font:
    // 124 gives 9, and 119 also gives 9 although the font there is only 10 high.
    int maxLines;
    float fontHeight;
    bool bold;
};

struct GeometryCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Screen screen;
    int language;
    // In the order in which the component lists its blocks. The number of entries is checked too,
    // so an extra block fails the case.
    std::vector<ExpectedBlock> blocks;
};

// Screens already brings the test base class with it, so only the parameter interface is added.
// Deriving from TestWithParam as well would bring that base in twice.
class BlockGeometry : public Screens, public testing::WithParamInterface<GeometryCase>
{
};

TEST_P(BlockGeometry, EachBlockHasItsBoxLineLimitAndFont)
{
    const GeometryCase& c = GetParam();
    show(c.screen);
    setLanguage(c.language);

    // An ASSERT, because the loop uses the expected list's index on the component's blocks and
    // would read past the end if there were fewer.
    ASSERT_EQ(blocks().size(), c.blocks.size());
    for (std::size_t i = 0; i < c.blocks.size(); ++i)
    {
        const auto& expected = c.blocks[i];
        const auto& block = blocks()[i];
        SCOPED_TRACE("block " + std::to_string(i + 1) + ": " + block.text.toStdString());
        // The comparison is exact, with no tolerance: the expected positions and sizes are whole
        // numbers, and a block that is off by a fraction of a pixel fails.
        EXPECT_EQ(block.box, juce::Rectangle<float>(expected.x, expected.y, expected.width, expected.height))
            << describe(block.box);
        EXPECT_EQ(block.maxLines, expected.maxLines);
        EXPECT_FLOAT_EQ(block.font.getHeight(), expected.fontHeight);
        EXPECT_EQ(block.font.isBold(), expected.bold);
        EXPECT_EQ(block.font.getTypefaceName(), TxtLoader::getInstance()->getFont(static_cast<unsigned>(c.language)));
    }
}

// The stacked steps follow a pattern: a block starts 3 below the lines of the one above. In
// English the no-controller steps start at 36, at 36 + 2 x 13 + 3 = 65 and at 65 + 3 x 13 + 3 =
// 107. In Japanese, with a font of 10, they start at 36, 59 and 82. On the ready screen the gap
// before the versions is 5: 36 + 26 + 5 = 67. A text that wraps to another number of lines
// therefore moves the blocks below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockGeometry,
    testing::Values(
        GeometryCase { "LanguageSelectionEnglish", Screen::languageSelection, kEnglish,
                       { { 20, 20, 380, 150, 11, 13, true }, { 40, 46, 360, 124, 9, 13, false } } },
        GeometryCase { "InvalidFileGerman", Screen::invalidFile, 2, { { 105, 20, 295, 150, 11, 13, false } } },
        GeometryCase { "NotFoundEnglish", Screen::notFound, kEnglish,
                       { { 105, 20, 295, 150, 11, 13, false }, { 105, 46, 295, 124, 9, 13, false } } },
        GeometryCase { "NoControllerEnglish", Screen::noController, kEnglish,
                       { { 105, 20, 300, 16, 1, 13, true },
                         { 105, 36, 300, 32, 2, 13, false },
                         { 105, 65, 300, 48, 3, 13, false },
                         { 105, 107, 300, 16, 1, 13, false } } },
        GeometryCase { "NoControllerFrench", Screen::noController, 1,
                       { { 105, 20, 300, 16, 1, 13, true },
                         { 105, 36, 300, 32, 2, 13, false },
                         { 105, 65, 300, 64, 4, 13, false },
                         { 105, 120, 300, 16, 1, 13, false } } },
        GeometryCase { "NoControllerJapanese", Screen::noController, kJapanese,
                       { { 105, 20, 300, 16, 1, 13, true },
                         { 105, 36, 300, 32, 2, 10, false },
                         { 105, 59, 300, 32, 2, 10, false },
                         { 105, 82, 300, 16, 1, 10, false } } },
        GeometryCase { "NoControllerKorean", Screen::noController, kKorean,
                       { { 105, 20, 300, 16, 1, 13, true },
                         { 105, 36, 300, 16, 1, 13, false },
                         { 105, 52, 300, 32, 2, 13, false },
                         { 105, 81, 300, 16, 1, 13, false } } },
        GeometryCase { "ReadyEnglish", Screen::ready, kEnglish,
                       { { 20, 20, 380, 150, 11, 13, true },
                         { 40, 36, 360, 32, 2, 13, false },
                         { 60, 67, 360, 103, 7, 13, false } } },
        GeometryCase { "ReadySimplifiedChinese", Screen::ready, kSimplifiedChinese,
                       { { 20, 20, 380, 150, 11, 13, true },
                         { 40, 36, 360, 16, 1, 10, false },
                         { 60, 51, 360, 119, 9, 10, false } } },
        GeometryCase { "UpdatingSpanish", Screen::updating, 3,
                       { { 20, 20, 380, 150, 11, 13, true }, { 40, 46, 360, 124, 9, 13, false } } },
        GeometryCase { "CompleteItalian", Screen::complete, 4, { { 20, 20, 380, 150, 11, 13, false } } },
        GeometryCase { "FailedEnglish", Screen::failed, kEnglish,
                       { { 105, 20, 295, 150, 11, 13, false },
                         { 105, 36, 300, 32, 2, 13, false },
                         { 105, 65, 300, 48, 3, 13, false },
                         { 105, 107, 300, 16, 1, 13, false } } },
        GeometryCase { "FailedTraditionalChinese", Screen::failed, kTraditionalChinese,
                       { { 105, 20, 295, 150, 11, 13, false },
                         { 105, 36, 300, 16, 1, 10, false },
                         { 105, 49, 300, 32, 2, 10, false },
                         { 105, 72, 300, 16, 1, 10, false } } }),
    [](const testing::TestParamInfo<GeometryCase>& param) { return param.param.name; });

// The geometry cases cover the ready screen in two languages only. This runs through all twelve
// and pins the 15 pixels by which Russian differs.
TEST_F(Screens, StartInstructionBeginsLowerInRussianOnly)
{
    show(Screen::ready);
    for (int language = 0; language < kLanguages; ++language)
    {
        setLanguage(language);
        // Checked in each language before a block is read by position, as the blocks are made anew
        // by every layout.
        ASSERT_EQ(blocks().size(), 3u);
        EXPECT_EQ(blocks()[1].box.getY(), language == kRussian ? 51.0f : 36.0f) << kLanguageCodes[language];
    }
}

TEST_F(Screens, VersionLinesSitFivePixelsBelowTheStartInstruction)
{
    show(Screen::ready);
    for (int language = 0; language < kLanguages; ++language)
    {
        setLanguage(language);
        SCOPED_TRACE(kLanguageCodes[language]);
        ASSERT_EQ(blocks().size(), 3u);
        const auto& instruction = blocks()[1];
        const auto& versions = blocks()[2];
        // endGlyph is one past the end, so the last glyph is one before it. Its bottom edge is the
        // bottom of the instruction's last line, however many lines the translation takes. The
        // block must not be empty, or this would read a glyph of the block before it.
        const auto& lastGlyph = glyphAt(instruction.endGlyph - 1);
        // In English the instruction starts at 36 and takes two lines of 13, so it ends at 62 and
        // the versions start at 67.
        EXPECT_FLOAT_EQ(versions.box.getY(), lastGlyph.getBounds().getBottom() + 5);
        EXPECT_EQ(versions.box.getX(), 60.0f);

        // Korean is not in this group: its text keeps the height of 13, as the geometry cases also
        // show.
        const bool small = language == kSimplifiedChinese || language == kTraditionalChinese
                        || language == kJapanese;
        EXPECT_FLOAT_EQ(versions.font.getHeight(), small ? 10.0f : 13.0f);
    }
}

// ------------------------------------------------------------ versions

struct VersionCase
{
    std::int32_t releaseNumber; // binary-coded decimal, as the controller reports it
    const char* shown;
};

class VersionFormatting : public Screens, public testing::WithParamInterface<VersionCase>
{
};

TEST_P(VersionFormatting, ControllerVersionShowsMajorDotTwoDigitMinor)
{
    // The two versions are encoded differently. The controller's is read by its hexadecimal
    // digits, so 0x1234 is 12.34, while the file's is a plain number of hundredths, so 123 is
    // 1.23.
    show(Screen::ready, GetParam().releaseNumber, 123);
    const juce::String versions = blocks().back().text;
    // No language is set here, so the text is in English, the language a new component starts in.
    EXPECT_EQ(versions, juce::String("Current Version: Ver. ") + GetParam().shown + "\nUpdate Version: Ver. 1.23");
}

// The cases cover a minor version that needs a leading zero, one that is all zeros, and a major
// version of two digits.
INSTANTIATE_TEST_SUITE_P(Cases, VersionFormatting,
                         testing::Values(VersionCase { 0x0005, "0.05" }, VersionCase { 0x0100, "1.00" },
                                         VersionCase { 0x0101, "1.01" }, VersionCase { 0x1234, "12.34" }),
                         [](const testing::TestParamInfo<VersionCase>& param) {
                             // The version as shown has a dot, which a test name cannot hold, so
                             // the case is named after the raw number in hexadecimal.
                             return "release_" + caseNameOfHex(static_cast<std::uint32_t>(param.param.releaseNumber));
                         });

TEST_F(Screens, UpdateFileVersionIsShownTheSameWay)
{
    // The file's number 5 has no hundreds, so both the leading 0 and the padding of the minor part
    // are put to the test.
    show(Screen::ready, 0x0101, 5);
    EXPECT_TRUE(blocks().back().text.endsWith("Update Version: Ver. 0.05"));
}

// ------------------------------------------------------------ texts

// Product name first in the European tables, last in the Asian ones.
TEST_F(Screens, InstructionsNameTheButtonsInOrderAndTheProductInEveryLanguage)
{
    for (const Screen screen : { Screen::noController, Screen::ready })
    {
        // The screen is brought up once, and the loop below only lays it out again. This also
        // covers the change from one language to the next on the same component.
        show(screen);
        for (int language = 0; language < kLanguages; ++language)
        {
            setLanguage(language);
            SCOPED_TRACE(nameOf(screen) + " " + kLanguageCodes[language]);
            // The instruction that names the buttons is the second block on the ready screen and
            // the third on the no-controller screen.
            const juce::String instruction = screen == Screen::ready ? blocks()[1].text : blocks()[2].text;
            EXPECT_TRUE(instruction.contains("[SHIFT]")) << instruction;
            // indexOf gives -1 for a text that is not there, so a missing [SYNC] fails here as
            // well as one in the wrong order.
            EXPECT_GT(instruction.indexOf("[SYNC]"), instruction.indexOf("[SHIFT]")) << instruction;
            EXPECT_TRUE(instruction.contains("QMX-T4")) << instruction;
            // A percent sign on the screen would be a placeholder from the text table that was
            // never filled in.
            EXPECT_FALSE(instruction.contains("%")) << instruction;
        }
    }
}

// A language chosen in the menu lays the screen out again in that language,
// and the window title follows.
TEST_F(Screens, ChoosingALanguageRebuildsTheScreenAndTitleInIt)
{
    show(Screen::languageSelection);
    // The component puts its title on its parent, so it needs one here. A plain component serves,
    // and its name can be read back.
    juce::Component window;
    window.addAndMakeVisible(component.get());
    // Counts down from 11 to 0, so that the first choice differs from the English the component
    // starts in and the last one returns to it.
    for (int language = kLanguages; --language >= 0;)
    {
        // The selection is changed without a notification and the handler is then called directly.
        // It therefore runs exactly once and has finished before the checks. Item ids start at 1
        // because a combo box uses 0 for no selection.
        component->getLangComboBox()->setSelectedId(language + 1, juce::dontSendNotification);
        component->comboBoxChanged(component->getLangComboBox());

        SCOPED_TRACE(kLanguageCodes[language]);
        EXPECT_EQ(window.getName(), tableText(language, 3));
        ASSERT_EQ(blocks().size(), 2u);
        // The two line breaks belong to the heading's block. They leave the room that puts the
        // second block at y 46, which is 20 + 2 x 13.
        EXPECT_EQ(blocks()[0].text, tableText(language, 8) + "\n\n");
        EXPECT_EQ(blocks()[1].text, tableText(language, 9));
        EXPECT_EQ(component->getOkButton()->getButtonText(), tableText(language, 4));
        EXPECT_EQ(component->getCancelButton()->getButtonText(), tableText(language, 6));
        EXPECT_EQ(component->getOkButton()->getFontName(), TxtLoader::getInstance()->getFont());
        // The fallback font must follow the language too. This is the process-wide setting that
        // the fixture saves and puts back.
        EXPECT_EQ(juce::Font::getFallbackFontName(), TxtLoader::getInstance()->getFont());
    }
    // The window is a local and ends with this test body, while the component lives until the
    // fixture's teardown. They are parted here so that the component does not outlive its parent
    // while still attached.
    window.removeChildComponent(component.get());
}

// A layout has to replace the glyphs of the one before. If updateCtrl added to them instead, the
// count would grow with each call, and the text would be drawn over itself.
TEST_F(Screens, LayingOutTwiceGivesTheSameGlyphs)
{
    show(Screen::failed);
    const int count = component->getTextGlyphs().getNumGlyphs();
    // A count of -1 takes in the glyphs up to the end, and true includes whitespace, so a shift in
    // trailing spaces would show as well.
    const auto bounds = component->getTextGlyphs().getBoundingBox(0, -1, true);
    component->updateCtrl();
    EXPECT_EQ(component->getTextGlyphs().getNumGlyphs(), count);
    EXPECT_EQ(component->getTextGlyphs().getBoundingBox(0, -1, true), bounds);
}

// ------------------------------------------------------------ widgets

struct ButtonSlot
{
    // When this is false, the caption and x are not looked at.
    bool visible;
    const char* caption;
    // The left edge. Buttons are 100 wide, so one at 190 ends at 290, 10 short of the one at 300.
    int x;
};

// The slots go by button, not by place or caption. On the invalid-file screen it is the Cancel
// button that stands at 300 and reads OK.
struct WidgetCase
{
    Screen screen;
    ButtonSlot ok;
    ButtonSlot cancel;
    bool comboBox;
    bool progressBar;
    bool icon;
};

class Widgets : public Screens, public testing::WithParamInterface<WidgetCase>
{
};

TEST_P(Widgets, EachScreenShowsItsButtonsAndWidgets)
{
    const WidgetCase& c = GetParam();
    show(c.screen);

    const std::pair<AlineButton*, ButtonSlot> buttons[] = { { component->getOkButton(), c.ok },
                                                            { component->getCancelButton(), c.cancel } };
    for (const auto& [button, slot] : buttons)
    {
        SCOPED_TRACE(button->getName().toStdString());
        // An ASSERT, as the caption and place of a button in the wrong state would only add
        // further failures to the same cause.
        ASSERT_EQ(button->isVisible(), slot.visible);
        if (! slot.visible)
            continue;
        // The captions are UTF-8, and the ellipsis in "Choose File" would be garbled if the bytes
        // were taken as plain characters.
        EXPECT_EQ(button->getButtonText(), juce::String::fromUTF8(slot.caption));
        EXPECT_EQ(button->getBounds(), juce::Rectangle<int>(slot.x, 130, 100, 20));
    }
    EXPECT_EQ(component->getLangComboBox()->isVisible(), c.comboBox);
    EXPECT_EQ(component->getProgressBar()->isVisible(), c.progressBar);
    EXPECT_EQ(component->isIconShown(), c.icon);
    // The menu and the progress bar have the same place, so no screen may show both. Their bounds
    // are checked even while they are hidden.
    EXPECT_EQ(component->getLangComboBox()->getBounds(), juce::Rectangle<int>(20, 75, 380, 20));
    EXPECT_EQ(component->getProgressBar()->getBounds(), juce::Rectangle<int>(20, 75, 380, 20));

    // The layout after a resize is the one updateCtrl made.
    const auto okBounds = component->getOkButton()->getBounds();
    const auto cancelBounds = component->getCancelButton()->getBounds();
    component->resized();
    // A hidden button's bounds are not part of the layout, so they may change on a resize.
    if (c.ok.visible)
    {
        EXPECT_EQ(component->getOkButton()->getBounds(), okBounds);
    }
    if (c.cancel.visible)
    {
        EXPECT_EQ(component->getCancelButton()->getBounds(), cancelBounds);
    }
}

// The caption and the x are fillers, since the test moves on as soon as it has seen that the
// button is hidden.
constexpr ButtonSlot kHidden { false, "", 0 };

// Where a single button shows it is Cancel, at 300. Where both show, OK is on the right on the
// language and ready screens, but Cancel is on the right on the two not-found screens.
INSTANTIATE_TEST_SUITE_P(
    Cases, Widgets,
    testing::Values(
        WidgetCase { Screen::languageSelection, { true, "OK", 300 }, { true, "Cancel", 190 }, true, false, false },
        WidgetCase { Screen::invalidFile, kHidden, { true, "OK", 300 }, false, false, true },
        WidgetCase { Screen::notFound, { true, "Choose File\u2026", 190 }, { true, "Close", 300 }, false, false, true },
        WidgetCase { Screen::notFoundNamed, { true, "Choose File\u2026", 190 }, { true, "Close", 300 }, false, false,
                     true },
        WidgetCase { Screen::noController, kHidden, { true, "Close", 300 }, false, false, true },
        WidgetCase { Screen::ready, { true, "Start", 300 }, { true, "Close", 190 }, false, false, false },
        WidgetCase { Screen::updating, kHidden, kHidden, false, true, false },
        WidgetCase { Screen::complete, kHidden, { true, "OK", 300 }, false, false, false },
        WidgetCase { Screen::failed, kHidden, { true, "OK", 300 }, false, false, true },
        WidgetCase { Screen::noControllerNoPermission, kHidden, { true, "Close", 300 }, false, false, true },
        WidgetCase { Screen::noControllerInUse, kHidden, { true, "Close", 300 }, false, false, true },
        WidgetCase { Screen::updatingCloseRefused, kHidden, kHidden, false, true, false }),
    [](const testing::TestParamInfo<WidgetCase>& param) {
        std::string name = nameOf(param.param.screen);
        // Test names cannot hold hyphens, so "D-ready" becomes "D_ready". The picture files keep
        // the hyphens.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(Screens, InvalidFileLeavesTheLanguageScreenAsItIs)
{
    show(Screen::invalidFile);
    EXPECT_EQ(component->getEngine().getFileValid(), 0);
    // Only the component goes. The corrupted file stays in the folder, so the next component
    // starts with the same bad file.
    component.reset();

    createComponent();
    // The bad file must not show before OK is clicked: there is no error icon, and the language
    // menu and its text are as usual.
    EXPECT_FALSE(component->isIconShown());
    EXPECT_TRUE(component->getLangComboBox()->isVisible());
    EXPECT_TRUE(component->getOkButton()->isVisible());
    ASSERT_EQ(blocks().size(), 2u);
    EXPECT_EQ(blocks()[0].text, "Language Selections\n\n");
}

// ------------------------------------------------------------ what the no-controller screen says why

// A controller that is plugged in but not taken: a line under the
// instructions says why, in the screen's language; the instructions stay.
struct ReasonCase
{
    const char* name;
    Screen screen;
    // The position in the text table of the line that gives the reason. With 0 the screen keeps
    // the four blocks of its instructions, otherwise a fifth follows.
    int textId; // 0: no line
    // Away, the udev rule cannot let the user in: the line says what can.
    LocalSession session = LocalSession::atTheMachine;
};

// GoogleTest finds this through the type's namespace and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class NoControllerReason : public Screens, public testing::WithParamInterface<ReasonCase>
{
};

TEST_P(NoControllerReason, ALineUnderTheInstructionsSaysWhy)
{
    const ReasonCase& c = GetParam();
    // Set before show, because show creates the component that has to find this session.
    localSession = c.session;
    show(c.screen);
    ASSERT_EQ(component->getEngine().getStatus(), Status::UPDATER_NO_DEVICE);
    // These three stand for the different layouts: the usual one, Russian, and a language with the
    // smaller font.
    for (const int language : { kEnglish, kRussian, kJapanese })
    {
        setLanguage(language);
        SCOPED_TRACE(kLanguageCodes[language]);
        // An ASSERT, because the checks below read the blocks at positions 3 and 4.
        ASSERT_EQ(blocks().size(), c.textId != 0 ? 5u : 4u);
        EXPECT_EQ(blocks()[3].text, tableText(language, 23)) << "the instructions end with step 3";
        if (c.textId == 0)
            continue;
        const auto& reason = blocks()[4];
        EXPECT_EQ(reason.text, tableText(language, c.textId));
        // 13 is the height of one line in the larger font, so the reason starts at least a full
        // line below the top of step 3.
        EXPECT_GE(reason.box.getY(), blocks()[3].box.getY() + 13.0f) << "not under the instructions";
        // 300 is the left edge of the Close button. The line is low enough to meet the button, so
        // it has to wrap before it gets there.
        EXPECT_LE(reason.box.getRight(), 300.0f) << "reaches under the Close button";
    }
}

// The same screen without permission expects text 31 for a user at the machine and text 108 for
// one who is away, so the session alone decides between them.
INSTANTIATE_TEST_SUITE_P(Cases, NoControllerReason,
                         testing::Values(ReasonCase { "NoneAttached", Screen::noController, 0 },
                                         ReasonCase { "NoPermission", Screen::noControllerNoPermission, 31 },
                                         ReasonCase { "NoPermissionAway", Screen::noControllerNoPermission, 108,
                                                      LocalSession::away },
                                         ReasonCase { "InUse", Screen::noControllerInUse, 32 }),
                         [](const testing::TestParamInfo<ReasonCase>& param) { return param.param.name; });

// The reason follows the controller while the screen shows: it appears when
// a controller that cannot be taken is plugged in, and the ready screen
// replaces it once the other updater lets the controller go.
TEST_F(Screens, TheReasonFollowsTheControllerWhileTheScreenShows)
{
    show(Screen::noController);
    ASSERT_EQ(blocks().size(), 4u);
    const auto plugged = hid.plug(0x100, kHidVendorId, HidDeviceType[1], 0x0101);
    // The problem is set before the events are delivered, so the component already meets it on its
    // first attempt to open the controller.
    hid.setOpenProblem(plugged, HidOpenProblem::inUse);
    hid.deliverAll();
    // The new block appears through the message loop, so the loop is run until it is there. The
    // wait gives up by itself, which turns a missing reason into a failure instead of a hang.
    EXPECT_TRUE(pumpUntil([&] { return blocks().size() == 5u; })) << "no reason for the controller plugged in";
    EXPECT_EQ(blocks().back().text, tableText(kEnglish, 32));

    hid.setOpenProblem(plugged, HidOpenProblem::none);
    // Once the other holder lets go, no plug event tells the component so. It finds out on its
    // retry timer, which is fired by hand here to save the wait.
    hid.fireRetryTimer();
    EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_READY));
    // This controller was plugged in by the test itself and is not held in m_unopenable, so show
    // would not remove it.
    hid.unplug(plugged);
}

// ------------------------------------------------------------ the close request

// The window manager's close request quits on every screen but the one that
// shows the controller being written; there it is refused, with a line
// where the buttons would be, and the status stays.
TEST_F(Screens, CloseRequestIsRefusedOnlyWhileTheControllerIsWritten)
{
    for (const Screen screen : { Screen::languageSelection, Screen::notFound, Screen::noController, Screen::ready,
                                 Screen::updating, Screen::complete, Screen::failed })
    {
        show(screen);
        SCOPED_TRACE(nameOf(screen));
        // Counted before the request, because the number of blocks differs from screen to screen
        // and only the change matters.
        const auto before = blocks().size();
        const bool writing = screen == Screen::updating;
        EXPECT_EQ(component->closeRequested(), ! writing);
        // closeRequested just answers whether the window may close. If it asked to quit by itself
        // as well, the program would be told twice.
        EXPECT_EQ(quitRequests, 0) << "a close request is the window's to carry out";
        EXPECT_EQ(blocks().size(), writing ? before + 1 : before);
        if (writing)
        {
            EXPECT_EQ(blocks().back().text, tableText(kEnglish, 30));
            EXPECT_EQ(component->getEngine().getStatus(), Status::UPDATER_UPDATING);
            // Asked again: still refused, the line shown once.
            EXPECT_FALSE(component->closeRequested());
            // Still one more than before the first request: a repeated refusal must not stack up
            // lines.
            EXPECT_EQ(blocks().size(), before + 1);
            // Once the outcome is on screen the window may close, and the
            // line has gone with the updating screen.
            applyStatus(Status::UPDATER_COMPLETE);
            EXPECT_TRUE(component->closeRequested());
            for (const auto& block : blocks())
                EXPECT_NE(block.text, tableText(kEnglish, 30));
        }
    }
}

// ------------------------------------------------------------ every screen in every language

// Every glyph of every screen in every language: inside the window, clear of
// the visible widgets and of the other blocks, a real glyph of its font, and
// nothing shortened.
TEST_F(Screens, EveryTextStaysInsideTheWindowAndClearOfWidgets)
{
    for (const Screen screen : kAllScreens)
    {
        show(screen);
        for (int language = 0; language < kLanguages; ++language)
        {
            setLanguage(language);
            SCOPED_TRACE(nameOf(screen) + " " + kLanguageCodes[language]);
            const auto window = component->getLocalBounds().toFloat();
            const auto widgets = visibleWidgets();

            for (std::size_t b = 0; b < blocks().size(); ++b)
            {
                const auto& block = blocks()[b];
                // Text that does not fit its box is shortened by the layout, which would show here
                // as missing characters or an added ellipsis.
                EXPECT_EQ(drawnText(block), withoutWhitespace(block.text)) << "shortened: " << block.text;

                for (int i = block.firstGlyph; i < block.endGlyph; ++i)
                {
                    const auto& glyph = glyphAt(i);
                    // Whitespace has no outline and may reach past the edge at a line's end, so it
                    // is left out of the checks.
                    if (glyph.isWhitespace())
                        continue;
                    const auto bounds = glyph.getBounds();
                    const auto character = juce::String::charToString(glyph.getCharacter()).toStdString();
                    SCOPED_TRACE("'" + character + "' at " + describe(bounds) + " in " + block.text.toStdString());

                    EXPECT_TRUE(window.contains(bounds)) << "outside the window";
                    // The font is the block's own, so this finds a character that the language's
                    // typeface cannot draw, which would reach the screen as a box.
                    EXPECT_TRUE(drawsRealGlyph(block.font, glyph.getCharacter())) << "no glyph";
                    for (const auto& [name, rectangle] : widgets)
                        EXPECT_FALSE(rectangle.intersects(bounds)) << "under the " << name;
                    // Starting at b + 1 compares two blocks once and never a block with itself.
                    // The number in the message counts from 1.
                    for (std::size_t other = b + 1; other < blocks().size(); ++other)
                        for (int j = blocks()[other].firstGlyph; j < blocks()[other].endGlyph; ++j)
                        {
                            // Rectangles that only touch do not intersect, so lines set directly
                            // below one another pass.
                            const bool overlaps = ! glyphAt(j).isWhitespace()
                                               && glyphAt(j).getBounds().intersects(bounds);
                            EXPECT_FALSE(overlaps) << "overlaps block " << other + 1;
                        }
                }
            }
        }
    }
}

// ------------------------------------------------------------ pictures

// The ready screen with the keyboard's focus mark on Start, as Shift+Tab
// puts it there, drawn twice as large to show the ring.
TEST_F(Screens, PictureOfTheFocusMark)
{
    show(Screen::ready);
    setLanguage(kEnglish);
    // The key is handed straight to the component, so the test does not depend on a window that
    // has the keyboard focus.
    component->keyPressed(juce::KeyPress(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    // Without the mark the picture would show an ordinary ready screen, so the test stops here
    // before it writes one.
    ASSERT_EQ(component->getFocusMarkedButton(), component->getOkButton());
    const juce::File file = ScreenShots::folderForText("screens").getChildFile("D-focus-mark-on-start-x2.png");
    EXPECT_TRUE(ScreenShots::save(ScreenShots::ofComponent(*component, 2.0f), file));
}

// Writes every screen in every language, and the open language menu, as PNG
// files for review. The file names end with the CJK font the pictures were
// drawn with, as test runs differ in the fonts installed.
TEST_F(Screens, PicturesOfEveryScreenInEveryLanguage)
{
    const juce::File pictures = ScreenShots::folderForText("screens");
    const juce::String font = "-" + ScreenShots::cjkFontTag();
    for (const Screen screen : kAllScreens)
    {
        show(screen);
        for (int language = 0; language < kLanguages; ++language)
        {
            setLanguage(language);
            const auto file = pictures.getChildFile(juce::String(nameOf(screen)) + "-" + kLanguageCodes[language] + font + ".png");
            const juce::Image picture = ScreenShots::ofComponent(*component);
            // 420 by 170 is the component's own size, so the pictures are taken at a scale of 1.
            EXPECT_EQ(picture.getBounds(), juce::Rectangle<int>(420, 170));
            EXPECT_TRUE(ScreenShots::save(picture, file)) << file.getFullPathName();

            if (screen == Screen::languageSelection)
            {
                // Highlights the item after the current language, wrapping at the end. Language 0
                // gives id 2, and language 11 gives 12 % 12 + 1 = 1, so the id stays within 1 to
                // 12.
                const int highlighted = (language + 1) % kLanguages + 1;
                const auto menu = ScreenShots::withOpenList(*component, *component->getLangComboBox(), highlighted);
                EXPECT_TRUE(ScreenShots::save(menu, pictures.getChildFile(juce::String("A-language-menu-")
                                                                        + kLanguageCodes[language] + font + ".png")));
            }
        }

        // The bar of the updating screen part way through, as the transfer
        // moves it.
        if (screen == Screen::updating)
        {
            auto& bar = *component->getProgressBar();
            const double shares[] = { 0.0, 0.42, 1.0 };
            // Three strips, 30 high each. The bar is 20 high and is drawn 5 below the strip's top,
            // which leaves 5 above and 5 below it.
            juce::Image bars(juce::Image::RGB, bar.getWidth(), 30 * 3, true);
            juce::Graphics g(bars);
            g.fillAll(juce::Colour(0xFFEAEAEA));
            for (int i = 0; i < 3; ++i)
            {
                // setOrigin and the clip add to what is already set, so each round has to undo its
                // own. Without this the second bar would start at 5 + 35 = 40 instead of 35 and be
                // clipped by the first.
                juce::Graphics::ScopedSaveState state(g);
                g.setOrigin(0, 30 * i + 5);
                g.reduceClipRegion(bar.getLocalBounds());
                const double share = shares[i];
                // Draws through the bar's own look instead of painting the bar, so the share can
                // be chosen freely without an update under way.
                bar.getLookAndFeel().drawProgressBar(g, bar, bar.getWidth(), bar.getHeight(), share,
                                                     juce::String(juce::roundToInt(share * 100)) + "%");
            }
            EXPECT_TRUE(ScreenShots::save(bars, pictures.getChildFile("E-progress-bar" + font + ".png")));
        }
    }
}
}

// ------------------------------------------------------------ progress bar look

namespace
{
// The background the tests paint with. Any pixel of another colour counts as drawn by the look, so
// the bar's own grey must differ from it.
const juce::Colour kGround { 0xFF080808 };

struct ProgressCase
{
    const char* name;
    double progress;
    // The first x past the bar. With 2 pixels kept free on both sides of a width of 100, the inner
    // width is 96, so a half ends at 2 + 48 = 50 and a full bar at 98.
    int barEnd; // x where the grey bar ends, 2 when there is none
};

class ProgressLook : public testing::TestWithParam<ProgressCase>
{
protected:
    // Paints one bar into an image without a window. The progress goes to the look directly, and
    // the bar component is there for its colours.
    static juce::Image draw(double progress, const juce::String& text, int width = 100, int height = 20)
    {
        ProgressLookAndFeel look;
        // The progress bar keeps a reference to this variable, so it is declared first and
        // outlives the bar.
        double value = progress;
        juce::ProgressBar bar(value);
        bar.setColour(juce::ProgressBar::backgroundColourId, kGround);
        juce::Image image(juce::Image::RGB, width, height, true);
        juce::Graphics g(image);
        look.drawProgressBar(g, bar, width, height, progress, text);
        return image;
    }
};

TEST_P(ProgressLook, GreyBarCoversItsShareOfTheInnerWidth)
{
    const ProgressCase& c = GetParam();
    // The empty text keeps percentage letters out of the row that is sampled below.
    const juce::Image image = draw(c.progress, {});
    const int middle = 10;
    for (const int x : { 0, 1, 98, 99 })
        EXPECT_EQ(image.getPixelAt(x, middle), kGround) << "edge x " << x;
    for (int x = 2; x < 98; ++x)
    {
        // Any colour but the ground counts as the bar, so the exact grey can change without
        // breaking the test.
        const bool grey = image.getPixelAt(x, middle) != kGround;
        EXPECT_EQ(grey, x < c.barEnd) << "x " << x;
    }
    // The bar must leave the top and bottom rows free as well. x 50 lies inside a full bar, so a
    // bar drawn over the whole height shows here.
    EXPECT_EQ(image.getPixelAt(50, 0), kGround);
    EXPECT_EQ(image.getPixelAt(50, 19), kGround);
}

// The last two cases lie outside 0 to 1 and must look like a full and an empty bar, so the share
// is limited before it is drawn.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressLook,
                         testing::Values(ProgressCase { "Nothing", 0.0, 2 }, ProgressCase { "Half", 0.5, 50 },
                                         ProgressCase { "Done", 1.0, 98 }, ProgressCase { "AboveOne", 1.7, 98 },
                                         ProgressCase { "BelowZero", -0.4, 2 }),
                         [](const testing::TestParamInfo<ProgressCase>& param) { return param.param.name; });

TEST_F(ProgressLook, PercentageIsWhiteAndCentredEmptyTextDrawsNone)
{
    // Counts the nearly white pixels from fromX up to but not including toX, over the full height.
    auto whitePixels = [](const juce::Image& image, int fromX, int toX) {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = fromX; x < toX; ++x)
                count += image.getPixelAt(x, y).getBrightness() > 0.9f ? 1 : 0;
        return count;
    };
    // The percentage needs a look that can supply its font. The local one is made the default only
    // for the two drawings and is taken out again before it goes out of scope.
    FontLookAndFeel fonts;
    juce::LookAndFeel::setDefaultLookAndFeel(&fonts);
    // At a progress of 0 there is no grey bar, so the text is the only thing drawn on the dark
    // ground.
    const juce::Image withText = draw(0.0, "42%", 200, 20);
    const juce::Image without = draw(0.0, {}, 200, 20);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);

    // The middle of the bar is at x 100. The text must show within 20 of it and must not reach
    // further than 40 from it. The stretches in between are left unchecked, as the text's width
    // depends on the font.
    EXPECT_GT(whitePixels(withText, 80, 120), 0);
    EXPECT_EQ(whitePixels(withText, 0, 60), 0);
    EXPECT_EQ(whitePixels(withText, 140, 200), 0);
    EXPECT_EQ(whitePixels(without, 0, 200), 0);
}

// ------------------------------------------------------------ language menu look

// Records the typefaces the toolkit asks for, with an empty cache so that
// every font drawn is asked for.
class TypefaceSpy : public FontLookAndFeel
{
public:
    // Notes the name and then answers as the base class does, so the drawing itself is not changed
    // by being watched.
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override
    {
        requested.addIfNotAlreadyThere(font.getTypefaceName());
        return FontLookAndFeel::getTypefaceForFont(font);
    }

    juce::StringArray requested;
};

class MenuLook : public testing::Test
{
protected:
    void SetUp() override
    {
        // The menu's look works with the text loader's languages, so the loader must exist before
        // an item is drawn.
        TxtLoader::createInstance();
        juce::LookAndFeel::setDefaultLookAndFeel(&m_spy);
        m_previousFallback = juce::Font::getFallbackFontName();
        // A made-up name that is no language's font, so a test can tell that the fallback was put
        // back and not merely left at some real font.
        juce::Font::setFallbackFontName("Before");
    }

    void TearDown() override
    {
        juce::Font::setFallbackFontName(m_previousFallback);
        // m_spy is a member of this fixture and is destroyed after teardown, so it must not remain
        // the default look.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        TxtLoader::releaseInstance();
    }

    juce::Image drawItem(const juce::String& text, bool highlighted, bool ticked, int width = 200, int height = 22)
    {
        // A typeface still in the cache would be used without asking the spy, and the font would
        // seem never to have been requested.
        juce::Typeface::clearTypefaceCache();
        // Leaves only this item's fonts in the list, so a test that draws twelve items does not
        // find a font that an earlier one asked for.
        m_spy.requested.clear();
        juce::Image image(juce::Image::RGB, width, height, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::white);
        // The item is not a separator, is active and has no submenu, shortcut, icon or text colour
        // of its own. Only the text, the highlight and the tick vary between tests.
        m_look.drawPopupMenuItem(g, { width, height }, false, true, highlighted, ticked, false, text, {}, nullptr,
                                 nullptr);
        return image;
    }

    TypefaceSpy m_spy;
    LangLookAndFeel m_look;
    juce::String m_previousFallback;
};

// Each self-name is drawn in its own language's font, and the fallback font
// is what it was before once the item is drawn.
TEST_F(MenuLook, EachSelfNameIsDrawnInItsLanguagesFont)
{
    auto* loader = TxtLoader::getInstance();
    for (unsigned language = 0; language < kLanguages; ++language)
    {
        drawItem(loader->getLang(language), false, false);
        SCOPED_TRACE(kLanguageCodes[language]);
        EXPECT_TRUE(m_spy.requested.contains(loader->getFont(language))) << m_spy.requested.joinIntoString(", ");
        EXPECT_EQ(juce::Font::getFallbackFontName(), "Before");
    }

    // A text that is no language's own name must still be drawn, without borrowing a language's
    // font and with the fallback left as it was.
    drawItem("KLINGON", false, false);
    EXPECT_FALSE(m_spy.requested.contains("Hiragino Maru Gothic Pro W4"));
    EXPECT_EQ(juce::Font::getFallbackFontName(), "Before");
}

TEST_F(MenuLook, HighlightedItemIsDarkNavyWithLightText)
{
    const juce::Image plain = drawItem("English", false, false);
    const juce::Image highlighted = drawItem("English", true, false);
    // The highlight leaves a border of one pixel. In a row of 200 by 22 it runs from (1, 1) to
    // (198, 20), and the corners (0, 0) and (199, 21) keep the white ground.
    EXPECT_EQ(highlighted.getPixelAt(0, 0), juce::Colours::white);
    EXPECT_EQ(highlighted.getPixelAt(1, 1), juce::Colour(0xFF000040));
    EXPECT_EQ(highlighted.getPixelAt(198, 20), juce::Colour(0xFF000040));
    EXPECT_EQ(highlighted.getPixelAt(199, 21), juce::Colours::white);
    EXPECT_EQ(plain.getPixelAt(1, 1), juce::Colours::white);

    int lightOnNavy = 0;
    int darkOnWhite = 0;
    // The count starts at x 27, where the name begins. The thresholds allow for softened letter
    // edges, and one clearly light or dark pixel is enough.
    for (int y = 0; y < 22; ++y)
        for (int x = 27; x < 100; ++x)
        {
            lightOnNavy += highlighted.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
            darkOnWhite += plain.getPixelAt(x, y).getBrightness() < 0.4f ? 1 : 0;
        }
    EXPECT_GT(lightOnNavy, 0);
    EXPECT_GT(darkOnWhite, 0);
}

// In a 22-unit row the tick sits in the band from x 2 to x 25, left of the
// name, which starts at the left border of 27.
TEST_F(MenuLook, TickStaysInItsBandLeftOfTheName)
{
    // With an empty text the tick is the only thing that can leave ink, so any pixel that is not
    // white belongs to it.
    const juce::Image ticked = drawItem({}, false, true);
    const juce::Image unticked = drawItem({}, false, false);
    int inBand = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const bool ink = ticked.getPixelAt(x, y) != juce::Colours::white;
            if (x >= 2 && x < 25)
                inBand += ink ? 1 : 0;
            else
                EXPECT_FALSE(ink) << x << ", " << y;
            // The same row without a tick has to stay blank, which shows that the ink counted
            // above comes from the tick.
            EXPECT_EQ(unticked.getPixelAt(x, y), juce::Colours::white);
        }
    EXPECT_GT(inBand, 0);
}
}

// What OK and Cancel do where the screen leaves the engine nothing to do.
TEST_F(WindowFixture, WindowInvalidFileLeavesTheLanguageScreenOnceAndThenStays)
{
    UpdBuilder builder;
    builder.at(2).corruptChecksum = true;
    writeUpdateFile(builder);
    attachController(); // present, but never taken without a valid file
    createComponent();
    EXPECT_EQ(component->getEngine().getFileValid(), 0);
    // With no valid file there is no version to report, and -1 stands for that.
    EXPECT_EQ(component->getEngine().getFileVersion(), -1);

    clickOk();
    EXPECT_EQ(component->getEngine().getStatus(), Status::UPDATER_NO_DEVICE);
    // Another controller and then a posted ready status both try to move the screen on. Without a
    // valid file neither may do so.
    hid.plug(0x200, kHidVendorId, HidDeviceType[1], 0x0101);
    hid.deliverAll();
    component->getEngine().setUpdateStatus(Status::UPDATER_READY);
    hid.deliverAll();
    // The condition is never true, so this only runs the message loop for a short while and gives
    // any late change of status time to arrive. The result is of no interest.
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(component->getEngine().getStatus(), Status::UPDATER_NO_DEVICE);

    clickOk(); // hidden on this screen; a click would quit
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(WindowFixture, WindowCancelQuitsInEveryStatus)
{
    writeUpdateFile(UpdBuilder {});
    createComponent();
    // The fixture counts quit requests instead of ending the program, so the same component can be
    // used for the clicks that follow.
    clickCancel();
    EXPECT_EQ(quitRequests, 1);
    clickOk();
    clickCancel();
    // The count rises by one over two clicks: the OK before it only left the language screen, and
    // the Cancel asked to quit.
    EXPECT_EQ(quitRequests, 2);
    clickOk(); // OK on the no-device screen quits too
    EXPECT_EQ(quitRequests, 3);
}
