#pragma once

#include "includes.h"
#include "HidHandler.h"
#include "HidOpenProblem.h"
#include "UpdateFile.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class AlineButton;
class FontLookAndFeel;
class HidCtrl;
class LangLookAndFeel;
class ProgressLookAndFeel;

// The path of the running executable, however it was started, with every
// symbolic link resolved.
juce::File getExecutableFile();
// The executable named by the loader's answer for the main program (argv[0] as
// started): a bare name is looked up in the search path, any other relative
// path is taken against the start folder, and links are resolved.
juce::File executableFromLoaderPath(const juce::String& loaderPath, const juce::File& startFolder,
                                    const juce::String& searchPath);
// The current folder at the moment the program started, before anything
// could change it.
juce::File getStartFolder();
// The toolkit's special locations, with the executable, the application and
// the temporary folder answered for this program.
juce::File getSpecialLocation(juce::File::SpecialLocationType kind);

// The updater's window content: every widget of the screen and, in the same
// object, the engine (status machine, update thread, HID link).
class MainComponent : public juce::Component,
                      public juce::AsyncUpdater,
                      public juce::Thread,
                      public HidHandler,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener,
                      public juce::FileDragAndDropTarget
{
public:
    enum UpdaterStatus_t
    {
        UPDATER_SELECT_LANGUAGE = 0,
        UPDATER_NO_DEVICE = 1,
        UPDATER_READY = 2,
        UPDATER_UPDATING = 3,
        UPDATER_COMPLETE = 4,
        UPDATER_FAILED = 5
    };

    // Why the update file is not valid.
    enum class FileProblem
    {
        none,     // the file is valid
        damaged,  // it was read and failed the check
        notFound  // it does not exist or cannot be opened
    };

    // How long the update thread waits for the controller.
    struct TimeLimits
    {
        int replyMs = 10000;
        int dataReplyMs = 180000;
        int finishPauseMs = 100;
    };

    // What the running program takes from its surroundings; tests replace it.
    struct Environment
    {
        juce::File updateFolder = getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
        // The update file named on the command line; when unset, the file of
        // the fixed name in updateFolder.
        juce::File updateFile;
        // The one file that the check and the transfer both read.
        juce::File chosenUpdateFile() const
        {
            return updateFile != juce::File() ? updateFile : updateFolder.getChildFile(UpdateFile::kFileName);
        }
        TimeLimits limits;
        std::function<void()> requestQuit; // empty: ask the application to quit
        // Starts the update thread; empty: the toolkit's own start.
        std::function<bool(juce::Thread&)> startUpdateThread;
        // Keeps the computer from sleeping or shutting down for as long as
        // what it returns is held: from the block table to the end of the
        // finish phase, on the update thread. Empty: the system's own
        // inhibitor lock.
        std::function<std::shared_ptr<void>()> keepAwake;
        // Sees every progress value the update thread writes, on that thread.
        std::function<void(double)> progressWritten;
        // Told on the update thread just before it reads a block (1 to 8)
        // from the update file to check it again.
        std::function<void(int)> readingBlock;
        // Asks the user for an update file: a dialog with the title, opened
        // in the folder, showing files that match the pattern. Answers once,
        // later, with the file chosen or none when cancelled. Empty: the
        // toolkit's file chooser.
        using FileChosen = std::function<void(const juce::File&)>;
        std::function<void(const juce::String& title, const juce::File& folder, const juce::String& pattern,
                           FileChosen done)>
            chooseFile;
    };

    MainComponent();
    explicit MainComponent(Environment environment);
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void handleAsyncUpdate() override;
    void run() override;

    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;

    // Return presses the right-hand button, Escape a Cancel or Close on the
    // left, Tab and Shift+Tab move the focus mark between the shown buttons
    // and Space presses the marked one; Up and Down change the language on
    // the language screen. No key acts while a transfer runs, and a key held
    // down acts once.
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    // Listens to the keys of the window it is shown in.
    void parentHierarchyChanged() override;

    // One file dropped on the window goes through takeUpdateFile, on every
    // screen before a transfer starts; none is taken during or after one.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    void updateCtrl();
    void dispHowToUpdate(float x, float y, int language, const juce::String& fontName, bool withHeading);
    void dispHowToStart(float x, float y, int language, const juce::String& fontName);

    int checkUPD(const juce::String& name, const char* tag, int* version);
    unsigned short calcCRC(const unsigned char* data, int length);
    int ConvertAsciiToHex(const unsigned char* digits, int count);

    // A file that arrives while the program runs (dropped on the window,
    // chosen, handed over by a second start) becomes the update file and is
    // checked as at start-up; the screen follows. Once a transfer has started,
    // also after it ended, the file is refused: false, and nothing changes.
    bool takeUpdateFile(const juce::File& file);

    void updateSequence(int status);
    void setUpdateStatus(UpdaterStatus_t status);
    void setUpdateStatus(bool success);
    void quitSequence();
    // The window manager's close request: true when the program may quit.
    // While a transfer runs (from Start until its outcome is shown) it may
    // not; the screen then says that the update must finish first.
    bool closeRequested();

    // The text height and line limit of the reason under the instructions.
    static constexpr float kReasonHeight = 10.0f;
    static constexpr int kReasonLines = 3;

    // Read-only views for the window and for tests.
    int getStatus() const { return m_status; }
    int getFileValid() const { return m_fileValid; }
    FileProblem getFileProblem() const { return m_fileProblem; }
    juce::File getUpdateFile() const { return m_environment.chosenUpdateFile(); }
    int getFileVersion() const { return m_fileVersion; }
    int getTotalDataLength() const { return m_totalDataLength; }
    int getDeviceVersion() const { return m_deviceVersion; }
    double getProgress() const { return m_progress; }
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
    // Whether a file that would be taken is being dragged over the window.
    bool isDropMarked() const { return m_dropMarked; }
    // The button that Space presses, or none.
    AlineButton* getFocusMarkedButton() const { return m_focusMarked; }
    bool isTransferRunning() const { return m_transferActive.load(); }

private:
    // Wakes a waiting update thread without an answer; its step fails.
    void wakeWithoutAnswer();
    void endUpdateThread();
    bool transferring() const;
    // Checks the update file and sets the file members from the result.
    void checkUpdateFile();
    // Leaves the language screen as "OK" does: ready with a controller,
    // otherwise the no-controller screen.
    void showControllerState();
    void setProgress(double progress);
    // Wakes a waiting update thread without an answer because the controller
    // went away or one arrived: from then on nothing more is sent.
    void deviceChanged();
    // Sends a report and waits for the controller's answer: true with its
    // bytes 0 and 1 when one came; false when the time limit passed, when a
    // removal, an arrival or a quit ended the wait or came before the send,
    // and at once, without waiting, when the report could not be sent.
    bool sendAndWait(const unsigned char* report, int timeoutMs, unsigned char& code, unsigned char& percent);
    bool transferBlocks();
    bool finishTransfer(bool success);
    std::int64_t blockDataOffset(int block) const;
    bool flaggedBlocksUnchanged() const;
    bool readBlock(std::int64_t offset, std::uint32_t length, unsigned char* destination) const;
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
    // Opens the file chooser; its answer goes through takeUpdateFile. From
    // the language screen the flow goes on afterwards as "OK" does.
    void chooseUpdateFile();
    void fileChosen(const juce::File& file);
    // Lays the no-controller screen out again when the reason why a present
    // controller is not taken has changed since it was shown.
    void showProblemIfChanged();

    Environment m_environment;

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
    // The action key that acted and has not been released since: the
    // keyboard's own repeat must not press the button of the next screen.
    int m_heldKey = 0;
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
    // A close request came during the transfer and was refused.
    bool m_closeRefused = false;
    std::unique_ptr<juce::FileChooser> m_fileChooser;
    bool m_choosingFile = false;
    bool m_dropMarked = false;

    juce::CriticalSection m_statusLock;
    juce::WaitableEvent m_responseEvent;
    int m_fileVersion = -1;
    int m_fileValid = 0;
    FileProblem m_fileProblem = FileProblem::notFound;
    int m_totalDataLength = 0;
    std::uint32_t m_blockLengths[UpdateFile::kBlockCount] {};
    std::uint16_t m_blockChecksums[UpdateFile::kBlockCount] {};
    bool m_blockEnabled[UpdateFile::kBlockCount] {};
    int m_deviceVersion = -1;
    int m_status = UPDATER_SELECT_LANGUAGE;
    int m_pendingStatus = -1;
    std::unique_ptr<HidCtrl> m_hidCtrl;
    // The last input report. Written on the message thread, read by the
    // update thread once its wait returns; the lock keeps the two apart. The
    // update thread also holds it across each send, so that news recorded
    // under it is either seen before a report goes out or comes after it.
    unsigned char m_rxBuffer[256] {};
    std::mutex m_rxLock;
    // Why m_responseEvent was signalled, guarded by m_rxLock and cleared by
    // the update thread as it takes them. A zeroed buffer alone cannot tell
    // a wake without an answer from a report whose code is 0x00.
    bool m_answerArrived = false;
    bool m_wokenWithoutAnswer = false;
    // The controller that took the block table went away, or one arrived:
    // whatever is plugged in now has not been told of this transfer.
    bool m_controllerChanged = false;
    double m_deviceProgress = 0.0;

    // Whether the update thread has been started and has not yet ended; the
    // HID callbacks wake it on this, not on the applied status.
    std::atomic<bool> m_transferActive { false };
    bool m_transferStarted = false;
    // Progress written by the update thread, shown on the message thread.
    std::atomic<double> m_threadProgress { 0.0 };
};
