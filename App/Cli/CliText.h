#pragma once

#include "HidPlatform.h"
#include "LocalSession.h"

#include <initializer_list>
#include <string>

// What qmx-update says to a person, in one of the updater's twelve
// languages: its texts follow the window's in the same text tables.
namespace cli
{
enum class Text : unsigned
{
    updateFile = 33,     // "Update file: %s (firmware %s)"
    controller,          // "Controller: %s in update mode (firmware %s)"
    waiting,             // "Waiting for the %s in update mode..."
    question,            // "Update the controller from firmware %s to %s? ..."
    answerPrompt,        // "[y/N]"
    yesLetter,           // "y"
    yesWord,             // "yes"
    notUpdated,          // "Not updated."
    updatingLabel,       // "Updating"
    complete,            // "Update complete: the controller has firmware %s."
    failed,              // "update failed: %s. Run the update again ..."
    interrupted,         // "update interrupted: %s. Run the update again ..."
    cannotOpenFile,      // "cannot open the update file %s"
    damagedFile,         // "the update file is damaged or not for the %s: %s"
    noController,        // "no %s in update mode is connected: ..."
    unplugged,           // "the controller was unplugged"
    noTerminal,          // "not updated: nobody is at a terminal to confirm; ..."
    interruptedUnwritten,// "interrupted; the controller was not written"
    noPermission,        // "no permission to open the controller (%s): ..."
    inUse,               // "another updater is using the controller (%s); ..."
    cannotOpenController,// "the controller (%s) cannot be opened: %s"
    stopping,            // "stopping the update: ... up to %s; ..."
    terminalClosed,      // "the terminal was closed; the update goes on to its end"
    noSleepLock,         // "cannot keep the computer from sleeping during the update: %s"
    lidNotHeld,          // "closing the lid may still suspend the computer ...: %s"
    noLogoutLock,        // "cannot keep the desktop from logging out during the update: %s"
    stepTransfer,        // "the transfer"
    stepStart,           // "the start of the transfer"
    stepBlockTable,      // "the block table"
    stepBlockStart,      // "the start of block %d"
    stepData,            // "data message %d of block %d"
    stepFinish,          // "the finish phase"
    causeAnswer,         // "the controller answered %s to %s"
    causeTimeLimit,      // "the controller did not answer %s within %s"
    causeControllerChanged, // "the controller was unplugged, or another plugged in, at %s"
    causeNotSent,        // "%s could not be sent to the controller"
    causeStopped,        // "the update was stopped at %s"
    causeFileChanged,    // "the update file changed on disk before %s was sent"
    causeNoThread,       // "the system could not start the transfer"
    causeUnknown,        // "the transfer failed"
    listed,              // "%s in update mode (firmware %s)"
    noneListed,          // "No %s in update mode is connected."
    cannotList,          // "cannot read the system's list of devices"
    usage,               // "Usage:"
    helpSummary,         // "Updates the firmware of the %s controller ... (%s as downloaded ...)"
    helpYes,
    helpWait,
    helpJson,
    helpList,
    helpLanguage,        // "speak the language CODE: %s"
    helpHelp,
    helpVersion,
    helpEndOfOptions,
    exitHeading,         // "Exit status:"
    exitUpdated,
    exitFailed,
    exitUsage,
    exitNoController,
    exitUnusable,
    exitInterrupted,
    waitNeedsSeconds,    // "--wait needs a number of seconds"
    waitRange,           // "--wait takes whole seconds from 0 to 86400, not '%s'"
    unknownOption,       // "unknown option %s"
    oneFileOnly,
    listTakesNoFile,
    noFileGiven,
    languageCodes,       // "--language takes one of: %s"
    canBeOpened,         // "it can be opened"
    // 101 is the window's.
    cannotReachDevices = 102, // "cannot reach the device list (udev): %s"
    cannotWatch,         // "cannot watch for controllers being plugged in; ..."
    seconds = 104,       // "%s s"
    milliseconds,        // "%s ms"
    labelled,            // "%s: %s", a name and what it has, with the language's separator
    noPermissionAway,    // "no permission to open the controller (%s): the udev rule grants it only to ..."
    // 108 is the window's.
    cannotPause = 109,   // "the update cannot be paused; it goes on to its end"
};

// The first text of the command line's and one past its last.
constexpr unsigned kFirstText = static_cast<unsigned>(Text::updateFile);
constexpr unsigned kEndText = static_cast<unsigned>(Text::cannotPause) + 1;

// The language index of a locale code ("fr", "zh-Hans"; letter case
// ignored), or -1 when it names none of the twelve.
int languageOfCode(const std::string& code);
// The twelve codes, comma-separated, in language order.
std::string languageCodes();

// Speaks the language with this index from now on (0 English ... 11
// Japanese); out of range: the user's preferred language, as the window
// chooses it at start.
void speak(int language);
int spokenLanguage();

// The text in the spoken language with its %s and %d filled in order from
// arguments (numbers given as text). A conversion without an argument is
// left out; nothing is read past the arguments given.
std::string words(Text id, std::initializer_list<std::string> arguments = {});
// The same filling for any pattern.
std::string fill(const std::string& pattern, std::initializer_list<std::string> arguments);

// A time limit in the spoken language: whole seconds in seconds, any other
// in milliseconds ("10 s", "700 ms", "10 с", "10 秒").
std::string duration(int milliseconds);
// A name and what it has, joined as the spoken language writes it
// ("a: b", French "a : b", Chinese and Japanese "a：b").
std::string labelled(const std::string& name, const std::string& what);

// Whether the user can be let in by the udev rule, as qmx-update words it:
// logind's answer, or QMX_UPDATE_LOCAL_SESSION's ("at-the-machine",
// "away", "unknown") where it is set, for tests.
LocalSession userSession();
// A controller that this user may not open, at its node: at the machine (or
// unknown), the rule is missing; away, the rule cannot let them in and the
// words say what can.
std::string noPermissionWords(const std::string& node, LocalSession session);
// The same for scripts: "permission" or "permission-no-local-session".
const char* noPermissionReason(LocalSession session);

// What the transport finds that is said at once: that the device list cannot
// be read or watched. A controller that cannot be opened is told with the
// outcome instead: empty.
std::string noticeWords(const HidNotice& notice);

// Whether a person's answer to the question means yes: the spoken
// language's letter or word, or English "y" or "yes", letter case ignored.
// An accent may be left out ("si" for Spanish "sí"), never changed
// or added (Spanish takes no Italian "sì").
bool meansYes(const std::string& answer);
}
