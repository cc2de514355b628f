// The updater without a mouse: which button each key presses on each screen,
// the focus mark that Tab moves and Space presses, the language keys, that
// no key acts during a transfer, and that only a fresh press acts: not the
// keyboard's repeat of a key held since the file chooser, the screen before
// or another window.
#include "WindowFixture.h"

#include "CustomLookAndFeel.h"
#include "Loader.h"

#include <ostream>
#include <string>
#include <vector>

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
        if (screen >= Screen::ready)
            attachController();
        open();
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
        draw();
    }

    // The window made, in the keyboard's focus, its first screen drawn. Its
    // chooser and update thread are only counted: the transfer screens stay
    // as long as the test needs them.
    void open()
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
        createComponent();
        component->windowActiveChanged(true);
        draw();
    }

    // The screen drawn as the window draws it: from now on the user sees it.
    void draw()
    {
        juce::Image image(juce::Image::RGB, component->getWidth(), component->getHeight(), true);
        juce::Graphics g(image);
        component->paintEntireComponent(g, false);
    }

    void apply(Status status)
    {
        component->getEngine().setUpdateStatus(status);
        component->getEngine().applyPostedStatus();
    }

    // A key pressed and let go, as a user types it.
    bool type(const Key& key)
    {
        keysDown.insert(key.code);
        const bool used = component->keyPressed(key.press());
        keysDown.erase(key.code);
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
    open();
    type(kShiftTab);
    type(kSpace);
    ASSERT_EQ(component->getEngine().getStatus(), Status::UPDATER_READY);
    EXPECT_EQ(component->getFocusMarkedButton(), nullptr);
    EXPECT_FALSE(component->getOkButton()->hasFocusMark());

    draw();
    type(kSpace);
    EXPECT_EQ(threadStarts, 0);
}

// ------------------------------------------------------------ fresh presses

// What the user and the keyboard do, one step at a time. The keyboard
// repeats a held key as a release and a press each time; the window sees
// both halves, and sometimes the release too.
enum class Act
{
    goesDown,          // the key goes down in the window: a press
    repeats,           // the keyboard repeats the held key: another press
    repeatsRelease,    // the release half of a repeat, let through as a release
    goesUp,            // the key is let go in the window
    focusLeaves,       // another window (the chooser) takes the keyboard
    goesDownElsewhere, // the key goes down there, or where the window sees nothing of it
    goesUpElsewhere,
    focusReturns,
    chooserTakesFile, // the chooser answers with the update file
    chooserCancelled,
    drawn, // the screen laid out last is drawn
};

struct Step
{
    Act act;
    Key key = kReturn;
};

// Where a case starts, drawn in the focused window.
enum class Start
{
    languageWithoutFile, // Return on it opens the chooser
    language,            // with the update file and the controller: Return leads to the ready screen
    ready,
    notFound,
};

struct FreshCase
{
    const char* name;
    Start start;
    std::vector<Step> steps;
    Effect effect; // nothing, startedUpdate or quit
    Status status;
};

void PrintTo(const FreshCase& c, std::ostream* out) { *out << c.name; }

class FreshPresses : public Keyboard, public testing::WithParamInterface<FreshCase>
{
protected:
    void begin(Start start)
    {
        if (start == Start::notFound)
            return bringTo(Screen::notFound);
        if (start == Start::ready)
            return bringTo(Screen::ready);
        // Without it, the update file is chosen.
        if (start == Start::language)
            writeUpdateFile(UpdBuilder());
        attachController();
        open();
    }

    juce::File chooserFile() const { return folder.getChildFile("firmware.upd"); }
};

TEST_P(FreshPresses, OnlyAPressOnTheScreenShownActs)
{
    const FreshCase& c = GetParam();
    begin(c.start);
    const auto bytes = UpdBuilder().build();
    ASSERT_TRUE(chooserFile().replaceWithData(bytes.data(), bytes.size()));
    const int chooserRequestsBefore = chooserRequests;

    for (const Step& step : c.steps)
    {
        const int code = step.key.code;
        switch (step.act)
        {
            case Act::goesDown:
                keysDown.insert(code);
                component->keyPressed(step.key.press());
                break;
            case Act::repeats:
                ASSERT_EQ(keysDown.count(code), 1u) << "only a held key repeats";
                component->keyPressed(step.key.press());
                break;
            case Act::repeatsRelease:
                ASSERT_EQ(keysDown.count(code), 1u) << "only a held key repeats";
                component->keyStateChanged(false);
                break;
            case Act::goesUp:
                keysDown.erase(code);
                component->keyStateChanged(false);
                break;
            case Act::focusLeaves:       component->windowActiveChanged(false); break;
            case Act::goesDownElsewhere: keysDown.insert(code); break;
            case Act::goesUpElsewhere:   keysDown.erase(code); break;
            case Act::focusReturns:      component->windowActiveChanged(true); break;
            case Act::chooserTakesFile:
            case Act::chooserCancelled:
                ASSERT_GT(chooserRequests, chooserRequestsBefore) << "no chooser is open";
                chosen(step.act == Act::chooserTakesFile ? chooserFile() : juce::File());
                break;
            case Act::drawn: draw(); break;
        }
    }

    EXPECT_EQ(threadStarts, c.effect == Effect::startedUpdate ? 1 : 0);
    EXPECT_EQ(quitRequests, c.effect == Effect::quit ? 1 : 0);
    EXPECT_EQ(component->getEngine().getStatus(), c.status);
}

Step down(Key key = kReturn) { return { Act::goesDown, key }; }
Step repeat(Key key = kReturn) { return { Act::repeats, key }; }
Step repeatsRelease(Key key = kReturn) { return { Act::repeatsRelease, key }; }
Step up(Key key = kReturn) { return { Act::goesUp, key }; }
Step downElsewhere(Key key = kReturn) { return { Act::goesDownElsewhere, key }; }
Step upElsewhere(Key key = kReturn) { return { Act::goesUpElsewhere, key }; }
const Step kFocusLeaves { Act::focusLeaves };
const Step kFocusReturns { Act::focusReturns };
const Step kTakesFile { Act::chooserTakesFile };
const Step kCancelled { Act::chooserCancelled };
const Step kDrawn { Act::drawn };

// Return on the language screen opens the chooser, which takes the keyboard;
// Return confirms the file there and is held on.
const std::vector<Step> kReturnHeldFromTheChooser { down(), up(), kFocusLeaves, downElsewhere(), kTakesFile, kDrawn,
                                                    kFocusReturns };

std::vector<Step> operator+(std::vector<Step> steps, const std::vector<Step>& more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

const FreshCase kFreshCases[] = {
    { "ReturnHeldFromTheChooserRepeatsOnTheReadyScreen", Start::languageWithoutFile,
      kReturnHeldFromTheChooser + std::vector<Step> { repeat(), repeat(), repeatsRelease(), repeat() },
      Effect::nothing, Status::UPDATER_READY },
    // The focus may come back before the chooser's answer does.
    { "ReturnHeldFromTheChooserFocusBackFirst", Start::languageWithoutFile,
      { down(), up(), kFocusLeaves, downElsewhere(), kFocusReturns, kTakesFile, kDrawn, repeat(), repeat() },
      Effect::nothing, Status::UPDATER_READY },
    { "ReturnLetGoAfterTheChooserThenPressedStarts", Start::languageWithoutFile,
      kReturnHeldFromTheChooser + std::vector<Step> { repeat(), up(), down() }, Effect::startedUpdate,
      Status::UPDATER_READY },
    // Escape cancels the chooser and is held: the screen after it is the
    // same as before, and its Close stays unpressed. The window is not told
    // of the focus here: the chooser's answer alone must do.
    { "EscapeHeldFromACancelledChooser", Start::notFound,
      { down(), up(), downElsewhere(kEscape), kCancelled, kDrawn, repeat(kEscape), repeat(kEscape) }, Effect::nothing,
      Status::UPDATER_NO_DEVICE },
    { "ReturnHeldAcrossTheScreenChange", Start::language, { down(), kDrawn, repeat(), repeat() }, Effect::nothing,
      Status::UPDATER_READY },
    { "ReturnLetGoAfterTheScreenChangeThenPressedStarts", Start::language, { down(), kDrawn, repeat(), up(), down() },
      Effect::startedUpdate, Status::UPDATER_READY },
    { "SpaceHeldOnTheMarkedOkAcrossTheScreenChange", Start::language,
      { down(kShiftTab), up(kShiftTab), down(kSpace), kDrawn, down(kShiftTab), up(kShiftTab), repeat(kSpace) },
      Effect::nothing, Status::UPDATER_READY },
    { "EscapeDownWhenTheWindowGainsTheFocus", Start::ready,
      { kFocusLeaves, downElsewhere(kEscape), kFocusReturns, repeat(kEscape), repeat(kEscape) }, Effect::nothing,
      Status::UPDATER_READY },
    { "EscapeDownWhenTheWindowGainsTheFocusLetGoThenPressedQuits", Start::ready,
      { kFocusLeaves, downElsewhere(kEscape), kFocusReturns, repeat(kEscape), up(kEscape), down(kEscape) },
      Effect::quit, Status::UPDATER_READY },
    { "ReturnLetGoInAnotherWindowIsUpWhenTheFocusComesBack", Start::language,
      { down(), kDrawn, kFocusLeaves, upElsewhere(), kFocusReturns, down() }, Effect::startedUpdate,
      Status::UPDATER_READY },
    { "ARepeatsReleaseIsNoRelease", Start::language, { down(), kDrawn, repeatsRelease(), repeat() }, Effect::nothing,
      Status::UPDATER_READY },
    // The versions on the ready screen must have been seen.
    { "StartBeforeTheReadyScreenIsDrawn", Start::language, { down(), up(), down(), up() }, Effect::nothing,
      Status::UPDATER_READY },
    { "StartOnceTheReadyScreenIsDrawn", Start::language, { down(), up(), kDrawn, down(), up() },
      Effect::startedUpdate, Status::UPDATER_READY },
    { "NoKeyActsWithoutTheFocus", Start::ready, { kFocusLeaves, down(kEscape), up(kEscape), down(), up() },
      Effect::nothing, Status::UPDATER_READY },
};

INSTANTIATE_TEST_SUITE_P(Cases, FreshPresses, testing::ValuesIn(kFreshCases),
                         [](const testing::TestParamInfo<FreshCase>& param) { return param.param.name; });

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
