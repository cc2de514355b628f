// The updater without a mouse: which button each key presses on each screen,
// the focus mark that Tab moves and Space presses, the language keys, and
// that no key acts during a transfer or twice while it is held down.
#include "WindowFixture.h"

#include "CustomLookAndFeel.h"
#include "Loader.h"

#include <string>

namespace
{
using Status = UpdateEngine::UpdaterStatus_t;

enum class Screen
{
    language,
    fileError,
    notFound,
    noController,
    ready,
    updating,
    complete,
    failed
};

std::string nameOf(Screen screen)
{
    switch (screen)
    {
        case Screen::language:     return "Language";
        case Screen::fileError:    return "FileError";
        case Screen::notFound:     return "NotFound";
        case Screen::noController: return "NoController";
        case Screen::ready:        return "Ready";
        case Screen::updating:     return "Updating";
        case Screen::complete:     return "Complete";
        case Screen::failed:       return "Failed";
    }
    return "?";
}

// Keys as codes and modifiers: the toolkit counts its key objects at exit, so
// none may outlive the tests.
struct Key
{
    int code;
    int modifiers = 0;
    juce::KeyPress press() const { return juce::KeyPress(code, juce::ModifierKeys(modifiers), 0); }
};

const Key kReturn { juce::KeyPress::returnKey };
const Key kEscape { juce::KeyPress::escapeKey };
const Key kSpace { juce::KeyPress::spaceKey };
const Key kTab { juce::KeyPress::tabKey };
const Key kShiftTab { juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier };
const Key kUp { juce::KeyPress::upKey };
const Key kDown { juce::KeyPress::downKey };

class Keyboard : public WindowFixture
{
protected:
    void bringTo(Screen screen)
    {
        UpdBuilder builder;
        if (screen == Screen::fileError)
            builder.at(3).corruptChecksum = true;
        if (screen != Screen::notFound)
            writeUpdateFile(builder);
        chooseFile = [this](const juce::String&, const juce::File&, const juce::String&,
                            MainComponent::Environment::FileChosen done) {
            ++chooserRequests;
            chosen = std::move(done);
        };
        if (screen >= Screen::ready)
            attachController();
        // The thread is only marked as started: the transfer screens stay as
        // long as the test needs them.
        startUpdateThread = [this](juce::Thread&) {
            ++threadStarts;
            return true;
        };
        createComponent();
        if (screen == Screen::language)
            return;
        clickOk();
        if (screen == Screen::notFound)
            chosen(juce::File());
        // The transfer screens as the update thread's statuses make them.
        if (screen >= Screen::updating)
            apply(Status::UPDATER_UPDATING);
        if (screen == Screen::complete)
            apply(Status::UPDATER_COMPLETE);
        if (screen == Screen::failed)
            apply(Status::UPDATER_FAILED);
    }

    void apply(Status status)
    {
        component->getEngine().setUpdateStatus(status);
        component->getEngine().handleUpdateNowIfNeeded();
    }

    // A key pressed and let go, as a user types it.
    bool type(const Key& key)
    {
        const bool used = component->keyPressed(key.press());
        component->keyStateChanged(false);
        return used;
    }

    int threadStarts = 0;
    int chooserRequests = 0;
    MainComponent::Environment::FileChosen chosen;
};

// What a key did, as the user sees it.
enum class Effect
{
    nothing,
    leftLanguage,  // on to the no-controller screen
    startedUpdate, // the transfer began
    openedChooser, // a file chooser asks for the update file
    quit,
};

struct KeyCase
{
    Screen screen;
    const char* keyName;
    Key key;
    Effect effect;
};

class KeysPerScreen : public Keyboard, public testing::WithParamInterface<KeyCase>
{
};

TEST_P(KeysPerScreen, KeyPressesTheButtonItNames)
{
    const KeyCase& c = GetParam();
    bringTo(c.screen);
    const int status = component->getEngine().getStatus();
    const int starts = threadStarts;
    const int chooserRequestsBefore = chooserRequests;

    type(c.key);

    EXPECT_EQ(quitRequests, c.effect == Effect::quit ? 1 : 0);
    EXPECT_EQ(threadStarts - starts, c.effect == Effect::startedUpdate ? 1 : 0);
    EXPECT_EQ(chooserRequests - chooserRequestsBefore, c.effect == Effect::openedChooser ? 1 : 0);
    if (c.effect == Effect::leftLanguage)
        EXPECT_EQ(component->getEngine().getStatus(), Status::UPDATER_NO_DEVICE);
    else
        EXPECT_EQ(component->getEngine().getStatus(), status);
}

std::vector<KeyCase> keyCases()
{
    // Return: the forward button (OK, Start, Choose File...); Escape: the way
    // out (Cancel, Close). A screen with one button has it pressed by both.
    const std::pair<Screen, std::pair<Effect, Effect>> screens[] = {
        { Screen::language, { Effect::leftLanguage, Effect::quit } },
        { Screen::fileError, { Effect::quit, Effect::quit } },
        { Screen::notFound, { Effect::openedChooser, Effect::quit } },
        { Screen::noController, { Effect::quit, Effect::quit } },
        { Screen::ready, { Effect::startedUpdate, Effect::quit } },
        { Screen::updating, { Effect::nothing, Effect::nothing } },
        { Screen::complete, { Effect::quit, Effect::quit } },
        { Screen::failed, { Effect::quit, Effect::quit } },
    };
    std::vector<KeyCase> cases;
    for (const auto& [screen, effects] : screens)
    {
        cases.push_back({ screen, "Return", kReturn, effects.first });
        cases.push_back({ screen, "Escape", kEscape, effects.second });
        // Without a focus mark Space presses nothing.
        cases.push_back({ screen, "Space", kSpace, Effect::nothing });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeysPerScreen, testing::ValuesIn(keyCases()),
                         [](const testing::TestParamInfo<KeyCase>& param) {
                             return nameOf(param.param.screen) + "_" + param.param.keyName;
                         });

// Tab runs left to right through the shown buttons and round again, Shift+Tab
// the other way; Space presses the marked one, and only it carries the mark.
TEST_F(Keyboard, TabMovesTheMarkAndSpacePressesTheMarkedButton)
{
    bringTo(Screen::ready);
    AlineButton* const close = component->getCancelButton();
    AlineButton* const start = component->getOkButton();
    EXPECT_EQ(component->getFocusMarkedButton(), nullptr);

    const std::pair<Key, AlineButton*> steps[] = {
        { kTab, close }, { kTab, start }, { kTab, close }, { kShiftTab, start }, { kShiftTab, close },
    };
    for (const auto& [key, marked] : steps)
    {
        EXPECT_TRUE(type(key));
        ASSERT_EQ(component->getFocusMarkedButton(), marked);
        EXPECT_EQ(close->hasFocusMark(), marked == close);
        EXPECT_EQ(start->hasFocusMark(), marked == start);
    }

    type(kShiftTab);
    ASSERT_EQ(component->getFocusMarkedButton(), start);
    type(kSpace);
    EXPECT_EQ(threadStarts, 1);
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(Keyboard, SpaceOnChooseFileOpensTheChooser)
{
    bringTo(Screen::notFound);
    ASSERT_EQ(chooserRequests, 1);
    type(kTab);
    ASSERT_EQ(component->getFocusMarkedButton(), component->getOkButton());
    type(kSpace);
    EXPECT_EQ(chooserRequests, 2);
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(Keyboard, ShiftTabWithoutAMarkStartsFromTheRight)
{
    bringTo(Screen::language);
    type(kShiftTab);
    EXPECT_EQ(component->getFocusMarkedButton(), component->getOkButton());
}

TEST_F(Keyboard, SpaceOnTheMarkedSingleButtonQuits)
{
    bringTo(Screen::noController);
    type(kTab);
    ASSERT_EQ(component->getFocusMarkedButton(), component->getCancelButton());
    type(kSpace);
    EXPECT_EQ(quitRequests, 1);
}

// A new screen starts without a mark: Space pressed twice on the language
// screen must not go on to press Start.
TEST_F(Keyboard, NewScreenStartsWithoutAMark)
{
    bringTo(Screen::language);
    attachController();
    component.reset();
    createComponent();
    type(kShiftTab);
    type(kSpace);
    ASSERT_EQ(component->getEngine().getStatus(), Status::UPDATER_READY);
    EXPECT_EQ(component->getFocusMarkedButton(), nullptr);
    EXPECT_FALSE(component->getOkButton()->hasFocusMark());

    type(kSpace);
    EXPECT_EQ(threadStarts, 0);
}

// The keyboard repeats a held key; the screen after Return must not take
// the repeats as a press of its own button.
TEST_F(Keyboard, HeldKeyActsOnce)
{
    bringTo(Screen::language);
    attachController();
    component.reset();
    createComponent();

    component->keyPressed(kReturn.press());
    ASSERT_EQ(component->getEngine().getStatus(), Status::UPDATER_READY);
    component->keyPressed(kReturn.press());
    component->keyPressed(kReturn.press());
    EXPECT_EQ(threadStarts, 0);

    component->keyStateChanged(false);
    component->keyPressed(kReturn.press());
    EXPECT_EQ(threadStarts, 1);
}

// Return opens the chooser from the language screen without an update file;
// its key-up goes to the chooser. The first Return after the chooser has
// answered acts on the screen that follows.
TEST_F(Keyboard, TheFirstKeyAfterTheChooserActs)
{
    chooseFile = [this](const juce::String&, const juce::File&, const juce::String&,
                        MainComponent::Environment::FileChosen done) {
        ++chooserRequests;
        chosen = std::move(done);
    };
    startUpdateThread = [this](juce::Thread&) {
        ++threadStarts;
        return true;
    };
    attachController();
    createComponent(); // no update file beside the program
    UpdBuilder builder;
    const juce::File file = folder.getChildFile("firmware.upd");
    const auto bytes = builder.build();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));

    component->keyPressed(kReturn.press());
    ASSERT_EQ(chooserRequests, 1);
    chosen(file);
    ASSERT_EQ(component->getEngine().getStatus(), Status::UPDATER_READY);

    component->keyPressed(kReturn.press());
    EXPECT_EQ(threadStarts, 1);
}

TEST_F(Keyboard, NoKeyActsWhileTheTransferRuns)
{
    bringTo(Screen::ready);
    type(kReturn);
    ASSERT_EQ(threadStarts, 1);
    // Started, its first status not applied yet.
    ASSERT_EQ(component->getEngine().getStatus(), Status::UPDATER_READY);

    for (const Key& key : { kEscape, kTab, kSpace, kReturn, kShiftTab, kUp, kDown })
        EXPECT_TRUE(type(key)) << key.press().getTextDescription();
    EXPECT_EQ(quitRequests, 0);
    EXPECT_EQ(threadStarts, 1);
    EXPECT_EQ(component->getFocusMarkedButton(), nullptr);
}

// Up and Down step through the language menu's order, stopping at its ends,
// and the screen follows as when the menu is used.
TEST_F(Keyboard, UpAndDownChangeTheLanguageOnTheLanguageScreen)
{
    bringTo(Screen::language);
    TxtLoader::getInstance()->setLocale(0);
    component->updateCtrl();
    auto language = [] { return static_cast<int>(TxtLoader::getInstance()->getLocale()); };

    const std::pair<Key, int> steps[] = { { kUp, 0 }, { kDown, 1 }, { kDown, 2 }, { kUp, 1 } };
    for (const auto& [key, expected] : steps)
    {
        EXPECT_TRUE(type(key));
        EXPECT_EQ(language(), expected);
        EXPECT_EQ(component->getLangComboBox()->getSelectedId(), expected + 1);
    }
    EXPECT_EQ(component->getTextBlocks()[1].text, juce::String::fromUTF8("Veuillez s\xC3\xA9lectionner une langue."));

    for (int i = 0; i < 20; ++i)
        type(kDown);
    EXPECT_EQ(language(), 11);
    TxtLoader::getInstance()->setLocale(0);
}

TEST_F(Keyboard, UpAndDownLeaveTheLanguageAloneOnOtherScreens)
{
    bringTo(Screen::ready);
    TxtLoader::getInstance()->setLocale(0);
    component->updateCtrl();
    type(kDown);
    type(kUp);
    type(kDown);
    EXPECT_EQ(TxtLoader::getInstance()->getLocale(), 0u);
}

// ------------------------------------------------------------ the mark's look

juce::Image drawButton(bool marked)
{
    AlineButton button("OK");
    int bold = juce::Font::bold;
    button.setStyle(bold);
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFFEAEAEA));
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xFFEAEAEA));
    button.setBounds(0, 0, 100, 20);
    button.setFocusMark(marked);
    juce::Image image(juce::Image::RGB, 100, 20, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xFFEAEAEA));
    button.paintEntireComponent(g, true);
    return image;
}

bool isBlue(juce::Colour c) { return c.getBlue() > c.getRed() + 60 && c.getBlue() > c.getGreen() + 30; }

// The mark is a blue ring inside the body; without it the button is drawn
// as it always was, blue nowhere.
TEST(FocusMarkLook, MarkedButtonHasABlueRingInsideItsOutline)
{
    const juce::Image plain = drawButton(false);
    const juce::Image marked = drawButton(true);
    int bluePlain = 0;
    int blueMarked = 0;
    int differOutsideRing = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
        {
            bluePlain += isBlue(plain.getPixelAt(x, y)) ? 1 : 0;
            blueMarked += isBlue(marked.getPixelAt(x, y)) ? 1 : 0;
            // The outline, up to 1.5 from the edge, is untouched.
            const bool edge = x < 2 || x > 97 || y < 2 || y > 17;
            differOutsideRing += edge && plain.getPixelAt(x, y) != marked.getPixelAt(x, y) ? 1 : 0;
        }
    EXPECT_EQ(bluePlain, 0);
    EXPECT_GT(blueMarked, 150);
    EXPECT_EQ(differOutsideRing, 0);
    // The ring runs along the top and bottom of the body.
    EXPECT_TRUE(isBlue(marked.getPixelAt(50, 2)) || isBlue(marked.getPixelAt(50, 3)));
    EXPECT_TRUE(isBlue(marked.getPixelAt(50, 16)) || isBlue(marked.getPixelAt(50, 17)));
}
}
