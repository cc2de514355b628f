#pragma once

#include "ChooserChoice.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class DialogFocus;
class DialogProgram;
class PortalFileChooser;

// Asks the user for the update file with the chooser that the desktop keeps
// in front of the updater's window (ChooserChoice.h: the portal's, kdialog,
// the toolkit's, zenity), and keeps the window's stacking right meanwhile:
// the window stays above others, except while a chooser tied to nothing is
// open.
class UpdateFileChooser
{
public:
    // The file chosen, or none when the chooser was cancelled or none opened.
    using Answer = std::function<void(const juce::File&)>;
    // Lets the window manager keep a top-level window above others, or not.
    // Empty: the desktop's own.
    using KeepAbove = std::function<void(juce::Component& window, bool above)>;

    // window: the component whose top-level window the chooser belongs to.
    UpdateFileChooser(juce::Component& window, KeepAbove keepAbove);
    // Closes an open chooser without an answer.
    ~UpdateFileChooser();

    // Opens a chooser titled title in folder, showing the update files under
    // filterName; answer is told once, later.
    void open(const juce::String& title, const juce::File& folder, const juce::String& filterName, Answer answer);
    // Lifts the window's always-on-top state for a chooser of someone else's
    // that is tied to nothing; the answer puts it back.
    void lowerWindow();
    // Tells the answer of a chooser opened elsewhere (the tests' own): puts
    // the window's stacking back.
    void answered() { answer(juce::File()); }
    // Brings the open chooser in front of the window and gives it the
    // keyboard; false when it cannot be found.
    bool raise();

    // "*.upd" in every spelling of its letter case, joined by ';': the
    // desktop's choosers and the toolkit's match names case-sensitively.
    static juce::String patternsForUpdateFiles();

private:
    // Opens the first of the choosers left to try that opens; one that
    // fails or never shows gives way to the next later.
    void openNext();
    void chooserEnded(ChooserEnd end, const juce::File& file);
    void answer(const juce::File& file);
    void keepAbove(juce::Component& window, bool above);

    juce::Component& m_window;
    KeepAbove m_keepAbove;
    Answer m_answer;
    std::unique_ptr<juce::FileChooser> m_fileChooser;
    std::unique_ptr<PortalFileChooser> m_portalChooser;
    std::unique_ptr<DialogProgram> m_dialogProgram;
    std::unique_ptr<DialogFocus> m_dialogFocus;
    // The choosers to try for the open request, and the one open.
    ChooserTurns m_turns;
    ChooserKind m_openChooser = ChooserKind::toolkit;
    juce::String m_title;
    juce::File m_folder;
    juce::String m_filterName;
    // The window whose always-on-top state is lifted while the chooser is open.
    juce::Component::SafePointer<juce::Component> m_loweredWindow;
    // Answers that come after this object has gone are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
