#pragma once

#include "HidHandler.h"
#include "HidOpenProblem.h"
#include "TransferLocks.h"
#include "UpdateFileSource.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class HidCtrl;

// The updater without a face: the update file, the controller behind the
// device facade, the status machine and the update thread that sends the
// file. A face (the window) drives it on the message thread with the user's
// decisions and hears of every change through its Listener.
//
// The update thread sends the block table, the flagged blocks and the finish
// phase; before the table and before each block it reads the file again, on
// the descriptor it opened once for the transfer, and sends only bytes that
// still have the checksum they were accepted with. A
// removal, an arrival or a quit wakes a waiting step, which then fails.
class UpdateEngine : public HidHandler,
                     private juce::AsyncUpdater,
                     private juce::Thread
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

    using FileProblem = UpdateFileSource::Problem;

    // Where and why a transfer failed, for a face that tells it in detail.
    struct Failure
    {
        enum class Step
        {
            none,        // nothing failed
            start,       // the update thread could not be started
            blockTable,  // the block table, or the check of the file before it
            blockStart,  // the start of a block, or the reading of its data
            data,        // a data message of a block
            finish       // the finish phase
        };
        enum class Cause
        {
            none,
            answer,             // the controller answered with an unexpected code
            timeLimit,          // no answer within the step's time limit
            controllerChanged,  // the controller went away, or one arrived
            notSent,            // the report could not be sent
            stopped,            // the program quit during the step
            fileChanged,        // the update file no longer holds what was checked
            threadNotStarted    // the system gave no thread for the transfer
        };
        Step step = Step::none;
        Cause cause = Cause::none;
        int block = 0;     // 1 to 8 for blockStart and data; 0 otherwise
        int message = 0;   // the data message of the block, from 1
        int code = -1;     // the controller's answer for Cause::answer
        int limitMs = 0;   // the time limit for Cause::timeLimit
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
        // Where the update file of the fixed name lies: the faces hand in
        // the program's own folder. Unset: no such file.
        juce::File updateFolder;
        // The update file named on the command line; when unset, the file of
        // the fixed name in updateFolder.
        juce::File updateFile;
        // The one file that the check and the transfer both read.
        juce::File chosenUpdateFile() const
        {
            if (updateFile != juce::File())
                return updateFile;
            return updateFolder != juce::File() ? updateFolder.getChildFile(UpdateFile::kFileName) : juce::File();
        }
        TimeLimits limits;
        std::function<void()> requestQuit; // empty: ask the application to quit
        // Starts the update thread; empty: the toolkit's own start.
        std::function<bool(juce::Thread&)> startUpdateThread;
        // Held while the controller is written; the faces hand in the
        // system's. None: nothing is held.
        std::shared_ptr<TransferLocks> transferLocks;
        // The face's top-level window as the desktop names a parent window
        // ("x11:" and its X id in hexadecimal), asked for on the message
        // thread at Start; empty, or "" returned: none.
        std::function<std::string()> parentWindow;
        // Sees every progress value the update thread writes, on that thread.
        std::function<void(double)> progressWritten;
        // Told on the update thread just before it reads a block (1 to 8)
        // from the update file to check it again.
        std::function<void(int)> readingBlock;
        // Taken on the message thread at Start and let go once the outcome
        // is applied: what keeps the program from being paused meanwhile
        // (job control). Empty: nothing is taken.
        std::function<std::shared_ptr<void>()> holdWhileTransferring;
    };

    // Hears of the engine's changes, on the message thread.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The status, the update file or the controller changed.
        virtual void engineChanged() = 0;
        // The transfer's progress, 0 to 1, changed.
        virtual void progressChanged(double progress) = 0;
    };

    // Checks the update file, then opens the link to the controller (only
    // while the file is valid).
    explicit UpdateEngine(Environment environment, Listener* listener = nullptr);
    // Ends the update thread before the link closes.
    ~UpdateEngine() override;

    // The user's decisions, on the message thread.
    // The language is confirmed: ready with a controller, otherwise the
    // no-controller status.
    void showControllerState();
    // Starts the one transfer of this run from the ready status with a
    // valid file; false when none starts (a second Start does nothing).
    bool start();
    // A file that arrives while the program runs (dropped, chosen, handed
    // over by a second start) becomes the update file and is checked as at
    // start-up. Once a transfer has started, also after it ended, the file
    // is refused: false, and nothing changes.
    bool takeUpdateFile(const juce::File& file);
    // Ends the update thread (a waiting step is woken and fails; the finish
    // phase runs as its rules say), then asks the program to quit.
    void quitSequence();

    // Where the run stands with its one transfer.
    enum class Phase
    {
        // No transfer has started: files are taken, the screen answers.
        beforeTransfer,
        // From Start until the update thread has ended and its outcome is
        // applied: the controller is being written, quitting would leave it
        // half-written, and events belong to the transfer, not the screen.
        transferring,
        // The outcome is applied (or the transfer could not start): no
        // file is taken any more.
        afterTransfer
    };
    Phase phase() const;

    // The status machine: the update thread posts its statuses, from any
    // thread; they are applied on the message thread.
    void setUpdateStatus(UpdaterStatus_t status);
    void setUpdateStatus(bool success);
    // A status is an UpdaterStatus_t, an outcome a bool: a bare number
    // would be taken as an outcome.
    void setUpdateStatus(int) = delete;
    // Applies now a status that was posted and that the message loop has
    // not delivered yet: for a face that reads the outcome as the thread
    // ends, without waiting for the loop.
    void applyPostedStatus();

    // The device facade's callbacks: removal and matching on the message
    // thread, the input callbacks on the link's reader.
    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;
    void linkLostCallBack() override;

    int getStatus() const { return m_status; }
    int getFileValid() const { return m_source.isValid() ? 1 : 0; }
    FileProblem getFileProblem() const { return m_source.getProblem(); }
    juce::File getUpdateFile() const { return m_environment.chosenUpdateFile(); }
    // The file named on the command line or taken since; none when the file
    // of the fixed name beside the program is used.
    juce::File getNamedUpdateFile() const { return m_environment.updateFile; }
    int getFileVersion() const { return m_source.getVersion(); }
    int getTotalDataLength() const { return static_cast<int>(m_source.getTotalDataLength()); }
    int getDeviceVersion() const { return m_deviceVersion; }
    // The progress last applied on the message thread.
    double getProgress() const { return m_progress; }
    // Why a present controller is not taken (see HidCtrl::getProblem).
    HidOpenProblem getControllerProblem() const;
    // The same with the controller's node and the system's error number.
    HidOpenDetail getControllerProblemDetail() const;
    // Why the transfer failed; Step::none unless the status is failed.
    Failure getFailure() const;

private:
    // Reaches what only tests may do (drop a posted status).
    friend struct UpdateEngineSeam;

    void handleAsyncUpdate() override;
    void run() override;

    // Applies a status, on the message thread.
    void updateSequence(int status);

    void changed();
    void checkUpdateFile();
    void setProgress(double progress);
    // Wakes a waiting update thread without an answer; its step fails.
    void wakeWithoutAnswer();
    // Wakes a waiting update thread without an answer because the controller
    // went away or one arrived: from then on nothing more is sent.
    void deviceChanged();
    void endUpdateThread();
    // Sends a report and waits for the controller's answer: true with its
    // bytes 0 and 1 when one came; false when the time limit passed, when a
    // removal, an arrival or a quit ended the wait or came before the send,
    // and at once, without waiting, when the report could not be sent. Why
    // it returned false is left in m_exchangeCause.
    bool sendAndWait(const unsigned char* report, int timeoutMs, unsigned char& code, unsigned char& percent);
    // The waiting half of sendAndWait, for an answer to what was sent last.
    bool awaitAnswer(int timeoutMs, unsigned char& code, unsigned char& percent);
    // Why a wake without an answer came, under m_rxLock: the controller
    // changed, or the program is quitting.
    Failure::Cause wakeCause() const
    {
        return m_controllerChanged ? Failure::Cause::controllerChanged : Failure::Cause::stopped;
    }
    // Records the transfer's first failure; always false.
    bool fail(Failure::Step step, Failure::Cause cause, int block = 0, int message = 0, int code = -1,
              int limitMs = 0);
    // The failure of an exchange that sendAndWait ended without an answer.
    bool failExchange(Failure::Step step, int limitMs, int block = 0, int message = 0);
    bool transferBlocks(const UpdateFileSource::Opened& file);
    bool finishTransfer(bool success);

    Environment m_environment;
    Listener* m_listener = nullptr;
    UpdateFileSource m_source;

    juce::CriticalSection m_statusLock;
    juce::WaitableEvent m_responseEvent;
    int m_deviceVersion = -1;
    int m_status = UPDATER_SELECT_LANGUAGE;
    int m_pendingStatus = -1;
    std::unique_ptr<HidCtrl> m_hidCtrl;
    // The last input report. Written on the link's reader, read by the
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
    // Written by the update thread before it posts its final status, under
    // m_statusLock, and read under it.
    Failure m_failure;
    Failure::Cause m_exchangeCause = Failure::Cause::none;
    // A report went out and its wait ended without its answer: the
    // controller may still send it. Update thread only.
    bool m_answerOwed = false;

    // Whether the update thread has been started and has not yet ended; the
    // HID callbacks wake it on this, not on the applied status.
    std::atomic<bool> m_transferActive { false };
    bool m_transferStarted = false;
    // Progress written by the update thread, applied on the message thread.
    std::atomic<double> m_threadProgress { 0.0 };
    double m_progress = 0.0;
    // Written at Start before the update thread starts, read by it.
    std::string m_parentWindow;
    // What the face holds from Start until the outcome is applied.
    std::shared_ptr<void> m_transferHold;
};
