#pragma once

#include "UpdateEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

// What the window's screens share: the engine's statuses as the screens
// follow them, the text ids of the text tables, the languages' metrics and
// the fitting of texts.
namespace screen
{
// The engine's statuses, as the screens follow them.
inline constexpr auto UPDATER_SELECT_LANGUAGE = UpdateEngine::UPDATER_SELECT_LANGUAGE;
inline constexpr auto UPDATER_NO_DEVICE = UpdateEngine::UPDATER_NO_DEVICE;
inline constexpr auto UPDATER_READY = UpdateEngine::UPDATER_READY;
inline constexpr auto UPDATER_UPDATING = UpdateEngine::UPDATER_UPDATING;
inline constexpr auto UPDATER_COMPLETE = UpdateEngine::UPDATER_COMPLETE;
inline constexpr auto UPDATER_FAILED = UpdateEngine::UPDATER_FAILED;

inline const juce::Colour BackgroundColour { 0xFFEAEAEA };
// The blue of a pressed button, around the window while a file is dragged over.
inline const juce::Colour kDropMarkColour { 0xFF529CE7 };

inline constexpr int kLanguageCount = 12;
inline constexpr int kRussian = 6;
inline constexpr int kSimplifiedChinese = 8;
inline constexpr int kTraditionalChinese = 9;
inline constexpr int kJapanese = 11;
inline constexpr float kMinimumHorizontalScale = 0.7f;
inline constexpr float kLinePitch = 16.0f;

inline const char* const kFirstButtonName = "SHIFT";
inline const char* const kSecondButtonName = "SYNC";

// Text ids of the text tables.
enum TextId
{
    kTitle = 3, kOk = 4, kStart = 5, kCancel = 6, kClose = 7, kLanguageHeading = 8, kLanguagePrompt = 9,
    kFileError = 10, kUpdatesVersion = 12, kCurrentVersion = 13, kUpdateVersion = 14, kUpdating = 15,
    kPleaseWait = 16, kComplete = 17, kErrorOccurred = 18, kNotRecognized = 20, kStep1 = 21, kStep2 = 22,
    kStep3 = 23, kStartInstruction = 24, kChooserTitle = 25, kNothingFound = 26, kCannotOpen = 27,
    kChooseFile = 28, kChooseOrDrop = 29, kMustFinishFirst = 30, kNoPermission = 31, kInUse = 32,
    kChooserFilter = 101, kCannotReachDevices = 102, kCannotWatch = 103
};

// How often the no-controller screen looks again why a present controller
// is not taken: the transport retries it about once a second.
inline constexpr int kProblemWatchMs = 250;

inline constexpr int kMaxPathLines = 2;

struct LanguageMetrics
{
    float instructionHeight;
    int step1Lines;
    int step2Lines;
    int startLines;
};

// A path on as many lines as the width needs, each broken after a '/', so
// that the file's name at its end is never cut off; a path that needs more
// than kMaxPathLines loses its beginning instead.
juce::String pathOnLines(const juce::String& path, const juce::Font& font, float width);
const LanguageMetrics& metricsFor(int language);
// printf-style formatting of a UTF-8 format from the text tables; an empty
// text when formatting fails.
juce::String formatted(const char* format, ...);
const juce::String& text(int id);
// A text naming the product and the two buttons to hold. The European tables
// name the product first, the Asian ones last.
juce::String withButtonNames(int textId, int language, const juce::String& product);
}
