#pragma once

#include "includes.h"
#include "FreshKeys.h"
#include "HidOpenProblem.h"
#include "LocalSession.h"
#include "UpdateEngine.h"

#include <functional>
#include <memory>
#include <vector>

class AlineButton;
class FontLookAndFeel;
class HeldKeys;
class LangLookAndFeel;
class ProgressLookAndFeel;
class UpdateFileChooser;

// The updater's window content: the face of the update engine. It shows the
// engine's status as screens (texts, language menu, progress bar, buttons),
// passes the user's clicks, keys, drops and chosen files on to it, and
// refuses the close request while the controller is written.
class MainComponent : public juce::Component,
                      public UpdateEngine::Listener,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener,
                      public juce::FileDragAndDropTarget
{
public:
    using FileProblem = UpdateEngine::FileProblem;

    // The engine's surroundings and the window's own.
    struct Environment : UpdateEngine::Environment
    {
        // Asks the user for an update file: a dialog with the title, opened
        // in the folder, showing files that match the pattern. Answers once,
        // later, with the file chosen or none when cancelled. The window is
        // not kept above it while it is open. Empty: the desktop portal's,
        // kdialog, the toolkit's or zenity (see ChooserChoice.h).
        using FileChosen = std::function<void(const juce::File&)>;
        std::function<void(const juce::String& title, const juce::File& folder, const juce::String& pattern,
                           FileChosen done)>
            chooseFile;
        // Lets the window manager keep the top-level window above others,
        // or not, while the chooser is open. Empty: the desktop's own.
        std::function<void(juce::Component& window, bool above)> keepAbove;
        // Whether the key of the toolkit's code (Return, Escape, Space) is
        // down on the keyboard right now. Empty: the display's keyboard.
        FreshKeys::IsHeld isKeyHeld;
        // Whether the udev rule can let this user in at all, for the words
        // of a controller they may not open. Empty: logind's answer.
        std::function<LocalSession()> localSession;
    };

    MainComponent();
    explicit MainComponent(Environment environment);
    ~MainComponent() override;

    UpdateEngine& getEngine() { return *m_engine; }
    const UpdateEngine& getEngine() const { return *m_engine; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    void engineChanged() override;
    void progressChanged(double progress) override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;

    // Return presses the screen's forward button (OK, Start, Choose File...;
    // on a one-button screen, that button), Escape its way out (Cancel,
    // Close; on a one-button screen, that button). Tab and Shift+Tab move the
    // focus mark between the shown buttons and Space presses the marked one;
    // Up and Down change the language on the language screen. No key acts
    // while a transfer runs. Return, Escape and Space act only when they went
    // down while the screen showed and the window had the focus, once per
    // press: the keyboard's repeat of a key held since the file chooser, the
    // screen before or another window presses nothing.
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    // The window gained or lost the keyboard's focus.
    void windowActiveChanged(bool active);
    // Listens to the keys of the window it is shown in.
    void parentHierarchyChanged() override;

    // One file dropped on the window goes to the engine, on every screen
    // before a transfer starts; none is taken during or after one.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void updateCtrl();
    void dispHowToUpdate(float x, float y, int language, const juce::String& fontName, bool withHeading);
    void dispHowToStart(float x, float y, int language, const juce::String& fontName);

    // The window manager's close request: true when the program may quit.
    // While a transfer runs (from Start until its outcome is shown) it may
    // not; the screen then says that the update must finish first.
    bool closeRequested();

    // The text height and line limit of the reason under the instructions.
    static constexpr float kReasonHeight = 10.0f;
    static constexpr int kReasonLines = 3;

    const juce::GlyphArrangement& getTextGlyphs() const { return m_textGlyphs; }
    // One text block of the current screen, as it was laid out.
    struct TextBlock
    {
        juce::String text;
        juce::Font font;
        juce::Rectangle<float> box;
        int maxLines = 0;
        int firstGlyph = 0; // its glyphs are [firstGlyph, endGlyph) of getTextGlyphs()
        int endGlyph = 0;
    };
    const std::vector<TextBlock>& getTextBlocks() const { return m_textBlocks; }
    juce::ComboBox* getLangComboBox() const { return m_langComboBox.get(); }
    juce::ProgressBar* getProgressBar() const { return m_progressBar.get(); }
    AlineButton* getOkButton() const { return m_okButton.get(); }
    AlineButton* getCancelButton() const { return m_cancelButton.get(); }
    bool isIconShown() const;
    // Whether a file chooser is open.
    bool isChoosingFile() const { return m_choosingFile; }
    // Brings the open chooser in front of the window and gives it the
    // keyboard; false when there is none or it cannot be found.
    bool raiseChooser();
    // Whether a file that would be taken is being dragged over the window.
    bool isDropMarked() const { return m_dropMarked; }
    // The button that Space presses, or none.
    AlineButton* getFocusMarkedButton() const { return m_focusMarked; }

private:
    void addTextBlock(const juce::String& text, const juce::String& fontName, float height, bool bold, float x,
                      float y, float width, float boxHeight, int maxLines);
    float bottomOfLastGlyph();
    juce::String productName() const;

    // The screens, each a function of the status and the update file.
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
    Screen currentScreen() const;
    // The shown buttons from left to right.
    std::vector<AlineButton*> shownButtons() const;
    void markFocus(AlineButton* button);
    void pressButton(AlineButton* button);
    // Opens the file chooser; its answer goes to the engine. From the
    // language screen the flow goes on afterwards as "OK" does.
    void chooseUpdateFile();
    void fileChosen(const juce::File& file);
    // Lays the no-controller screen out again when the reason why a present
    // controller is not taken has changed since it was shown.
    void showProblemIfChanged();

    decltype(Environment::chooseFile) m_chooseFile;
    std::unique_ptr<UpdateEngine> m_engine;

    juce::GlyphArrangement m_textGlyphs;
    std::vector<TextBlock> m_textBlocks;
    std::unique_ptr<FontLookAndFeel> m_fontLookAndFeel;
    std::unique_ptr<LangLookAndFeel> m_langLookAndFeel;
    std::unique_ptr<juce::ComboBox> m_langComboBox;
    std::unique_ptr<ProgressLookAndFeel> m_progressLookAndFeel;
    double m_progress = 0.0;
    std::unique_ptr<juce::ProgressBar> m_progressBar;
    std::unique_ptr<AlineButton> m_okButton;
    std::unique_ptr<AlineButton> m_cancelButton;
    // Where updateCtrl put the buttons, none when a slot is empty.
    AlineButton* m_rightButton = nullptr;
    AlineButton* m_leftButton = nullptr;
    AlineButton* m_focusMarked = nullptr;
    Screen m_laidOutScreen = Screen::language;
    std::unique_ptr<HeldKeys> m_heldKeys; // the display's keyboard, unless the environment asks another
    FreshKeys m_freshKeys;
    // Takes the focus changes the display has reported, before a key is
    // judged: the toolkit's own word on the focus comes a while later.
    void followFocus();
    bool m_followsFocus = false;
    // The window has the keyboard focus, not this component: its keys come
    // here through a listener.
    struct WindowKeys : juce::KeyListener
    {
        explicit WindowKeys(MainComponent& owner) : m_owner(owner) {}
        bool keyPressed(const juce::KeyPress& key, juce::Component*) override { return m_owner.keyPressed(key); }
        bool keyStateChanged(bool isKeyDown, juce::Component*) override { return m_owner.keyStateChanged(isKeyDown); }
        MainComponent& m_owner;
    };
    WindowKeys m_windowKeys { *this };
    juce::Component::SafePointer<juce::Component> m_keyWindow;
    struct ProblemWatch : juce::Timer
    {
        explicit ProblemWatch(MainComponent& owner) : m_owner(owner) {}
        void timerCallback() override { m_owner.showProblemIfChanged(); }
        MainComponent& m_owner;
    };
    ProblemWatch m_problemWatch { *this };
    HidOpenProblem m_shownProblem = HidOpenProblem::none;
    std::function<LocalSession()> m_localSession;
    // A close request came during the transfer and was refused.
    bool m_closeRefused = false;
    std::unique_ptr<UpdateFileChooser> m_chooser;
    bool m_choosingFile = false;
    bool m_dropMarked = false;
};
