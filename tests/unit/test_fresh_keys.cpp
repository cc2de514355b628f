// Which presses of Return, Escape and Space may act: only a key that went
// down while the screen showed and the window had the focus, once, however
// long the keyboard repeats it; a release counts once the keyboard says the
// key is up. The keyboard here is a set of keys held down.
#include "FreshKeys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr int kReturn = 13;
constexpr int kEscape = 27;
constexpr int kSpace = 32;
constexpr int kTab = 9; // presses no button

// What happens at the keyboard and to the window.
enum class Event
{
    goesDown,          // the key goes down in the window: a press
    repeats,           // the keyboard repeats the held key: another press
    repeatsRelease,    // the release half of a repeat, let through as a release
    goesUp,            // the key is let go in the window
    goesDownElsewhere, // pressed where the window sees nothing of it
    goesUpElsewhere,
    screenLaidOut,
    screenShown,
    newScreen, // laid out and shown
    focusIn,
    focusOut,
    // The focus comes (the display notes the keys down then), and the
    // window is told of it only later, with those keys.
    focusComes,
    focusToldLate,
};

struct Step
{
    Event event;
    int key = 0;
};

Step down(int key) { return { Event::goesDown, key }; }
Step repeat(int key) { return { Event::repeats, key }; }
Step repeatsRelease(int key) { return { Event::repeatsRelease, key }; }
Step up(int key) { return { Event::goesUp, key }; }
Step downElsewhere(int key) { return { Event::goesDownElsewhere, key }; }
Step upElsewhere(int key) { return { Event::goesUpElsewhere, key }; }
// The key is down and its press is on its way to the window.
Step downPressOnItsWay(int key) { return { Event::goesDownElsewhere, key }; }
Step pressArrives(int key) { return { Event::repeats, key }; }
const Step kLaidOut { Event::screenLaidOut };
const Step kShown { Event::screenShown };
const Step kNewScreen { Event::newScreen };
const Step kFocusIn { Event::focusIn };
const Step kFocusOut { Event::focusOut };
const Step kFocusComes { Event::focusComes };
const Step kFocusToldLate { Event::focusToldLate };

struct FreshKeysCase
{
    const char* name;
    std::vector<Step> steps;
    // Per press (goesDown, repeats), in order: '+' it acts, '-' it does not.
    std::string presses;
};

void PrintTo(const FreshKeysCase& c, std::ostream* out) { *out << c.name; }

class FreshKeysRule : public testing::TestWithParam<FreshKeysCase>
{
};

TEST_P(FreshKeysRule, OnlyFreshPressesAct)
{
    std::set<int> held;
    std::set<int> heldWhenTheFocusCame;
    FreshKeys keys({ kReturn, kEscape, kSpace }, [&held](int key) { return held.count(key) != 0; });
    std::string presses;
    auto press = [&](int key) { presses += keys.pressed(key) ? '+' : '-'; };
    for (const Step& step : GetParam().steps)
        switch (step.event)
        {
            case Event::goesDown:
                held.insert(step.key);
                press(step.key);
                break;
            case Event::repeats:
                ASSERT_EQ(held.count(step.key), 1u) << "only a held key repeats";
                press(step.key);
                break;
            case Event::repeatsRelease:
                ASSERT_EQ(held.count(step.key), 1u) << "only a held key repeats";
                keys.released();
                break;
            case Event::goesUp:
                held.erase(step.key);
                keys.released();
                break;
            case Event::goesDownElsewhere: held.insert(step.key); break;
            case Event::goesUpElsewhere:   held.erase(step.key); break;
            case Event::screenLaidOut:     keys.screenChanged(); break;
            case Event::screenShown:       keys.screenShown(); break;
            case Event::newScreen:
                keys.screenChanged();
                keys.screenShown();
                break;
            case Event::focusIn:  keys.focusChanged(true); break;
            case Event::focusOut: keys.focusChanged(false); break;
            case Event::focusComes: heldWhenTheFocusCame = held; break;
            case Event::focusToldLate:
                keys.focusChanged(true, [&](int key) { return heldWhenTheFocusCame.count(key) != 0; });
                break;
        }
    EXPECT_EQ(presses, GetParam().presses);
}

const FreshKeysCase kCases[] = {
    { "APressActsOnceHoweverLongItRepeats", { kFocusIn, kNewScreen, down(kReturn), repeat(kReturn), repeat(kReturn) },
      "+--" },
    { "LetGoAndPressedAgainActsAgain", { kFocusIn, kNewScreen, down(kReturn), up(kReturn), down(kReturn) }, "++" },
    // Return confirms the file chooser and stays down: the chooser's answer
    // brings a new screen, then the focus comes back, or the other way round.
    { "HeldFromTheChooserAnswerFirst",
      { kFocusIn, kNewScreen, kFocusOut, downElsewhere(kReturn), kNewScreen, kFocusIn, repeat(kReturn),
        repeat(kReturn), up(kReturn), down(kReturn) },
      "--+" },
    { "HeldFromTheChooserFocusFirst",
      { kFocusIn, kNewScreen, kFocusOut, downElsewhere(kReturn), kFocusIn, kNewScreen, repeat(kReturn) }, "-" },
    { "HeldAcrossAScreenChange", { kFocusIn, kNewScreen, down(kReturn), kNewScreen, repeat(kReturn) }, "+-" },
    // Held where the window saw nothing of it go down, the focus never lost
    // as far as the window knows: the next screen finds it held.
    { "HeldUnseenAcrossAScreenChange", { kFocusIn, kNewScreen, downElsewhere(kSpace), kNewScreen, repeat(kSpace) },
      "-" },
    { "DownWhenTheFocusComesIsStaleUntilLetGo",
      { kFocusIn, kNewScreen, kFocusOut, downElsewhere(kEscape), kFocusIn, repeat(kEscape), up(kEscape),
        down(kEscape) },
      "-+" },
    { "LetGoElsewhereIsUpWhenTheFocusComesBack",
      { kFocusIn, kNewScreen, down(kReturn), kFocusOut, upElsewhere(kReturn), kFocusIn, down(kReturn) }, "++" },
    { "ARepeatsReleaseIsNoRelease",
      { kFocusIn, kNewScreen, down(kReturn), repeatsRelease(kReturn), repeat(kReturn), kNewScreen,
        repeatsRelease(kReturn), repeat(kReturn) },
      "+--" },
    // Before the screen is drawn the user cannot have seen it.
    { "DownBeforeTheScreenIsShown",
      { kFocusIn, kNewScreen, kLaidOut, down(kReturn), kShown, repeat(kReturn), up(kReturn), down(kReturn) }, "--+" },
    { "TappedBeforeTheScreenIsShown", { kFocusIn, kLaidOut, down(kSpace), up(kSpace), kShown, down(kSpace) }, "-+" },
    // Drawn again (the focus mark, say), the screen is not a new one.
    { "ARepaintLeavesAPressOnItsWayFresh",
      { kFocusIn, kNewScreen, downPressOnItsWay(kReturn), kShown, pressArrives(kReturn) }, "+" },
    { "NothingActsWithoutTheFocus",
      { kNewScreen, down(kReturn), up(kReturn), kFocusIn, kFocusOut, down(kEscape), up(kEscape) }, "--" },
    { "AStaleKeyLeavesTheOthersFresh",
      { kFocusIn, kNewScreen, kFocusOut, downElsewhere(kEscape), kFocusIn, down(kReturn), repeat(kEscape) }, "+-" },
    // A release does not say which key went up: only those the keyboard
    // has up are freed.
    { "OnlyTheKeysLetGoAreFreed",
      { kFocusIn, kNewScreen, down(kReturn), down(kEscape), up(kEscape), repeat(kReturn), down(kEscape) }, "++-+" },
    // The window takes the focus and the key goes down at once; the window
    // learns of both together.
    { "PressedRightAfterTheFocusCame",
      { kNewScreen, kFocusComes, downPressOnItsWay(kReturn), kFocusToldLate, pressArrives(kReturn), repeat(kReturn) },
      "+-" },
    { "HeldWhenTheFocusCameIsStaleThoughToldLate",
      { kNewScreen, downElsewhere(kReturn), kFocusComes, kFocusToldLate, repeat(kReturn), up(kReturn), down(kReturn) },
      "-+" },
    { "KeysThatPressNoButtonActOnEveryPress", { kFocusIn, kNewScreen, down(kTab), kNewScreen, repeat(kTab) }, "++" },
};

INSTANTIATE_TEST_SUITE_P(Cases, FreshKeysRule, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FreshKeysCase>& param) { return param.param.name; });
}
