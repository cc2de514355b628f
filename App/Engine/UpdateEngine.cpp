#include "UpdateEngine.h"

#include "HidCtrl.h"

#include <cstring>
#include <vector>

namespace
{
constexpr int kReportSize = 64;
constexpr int kDataPerMessage = 62;

constexpr unsigned char kBlockTable = 0xF0;
constexpr unsigned char kBlockStart = 0xF1;
constexpr unsigned char kFinish = 0xF2;
constexpr unsigned char kData = 0xF3;
constexpr unsigned char kFinishBusy = 0xF7;
constexpr unsigned char kBlockTableAccepted = 0xF8;
constexpr unsigned char kSendData = 0xF9;
constexpr unsigned char kBlockDoneAlt = 0xFB;
constexpr unsigned char kFinishDone = 0xFC;
constexpr unsigned char kBlockDone = 0xFE;
}

UpdateEngine::UpdateEngine(Environment environment, Listener* listener)
    : juce::Thread("UpdateEngine"),
      m_environment(std::move(environment)),
      m_listener(listener)
{
    checkUpdateFile();
    m_hidCtrl = std::make_unique<HidCtrl>();
    m_hidCtrl->initialize(this, getFileValid());
}

UpdateEngine::~UpdateEngine()
{
    endUpdateThread();
    m_transferHold.reset();
    cancelPendingUpdate();
    m_hidCtrl->finalize();
    m_hidCtrl.reset();
}

void UpdateEngine::changed()
{
    if (m_listener != nullptr)
        m_listener->engineChanged();
}

// ---------------------------------------------------------------- update file

void UpdateEngine::checkUpdateFile() { m_source = UpdateFileSource(m_environment.chosenUpdateFile()); }

bool UpdateEngine::takeUpdateFile(const juce::File& file)
{
    // The controller may hold part of the firmware already; what is on the
    // screen must stay the file it was sent.
    if (phase() != Phase::beforeTransfer)
        return false;

    const int wasValid = getFileValid();
    m_environment.updateFile = file;
    checkUpdateFile();

    if (getFileValid() != wasValid)
    {
        // The link looks for the controller only while the file is valid, as
        // at start-up. Whatever the old link posted is news of the old link.
        {
            const juce::ScopedLock lock(m_statusLock);
            m_pendingStatus = -1;
        }
        m_deviceVersion = -1;
        m_hidCtrl->initialize(this, getFileValid());
    }

    if (m_status != UPDATER_SELECT_LANGUAGE && getFileValid() == 1)
        showControllerState();
    else
        changed();
    return true;
}

UpdateEngine::Phase UpdateEngine::phase() const
{
    const bool outcomeApplied = m_status == UPDATER_COMPLETE || m_status == UPDATER_FAILED;
    // The thread may have posted UPDATER_UPDATING without it being applied
    // yet, or have ended with its final status not yet applied.
    if (m_transferActive.load() || m_status == UPDATER_UPDATING || (m_transferStarted && ! outcomeApplied))
        return Phase::transferring;
    return outcomeApplied ? Phase::afterTransfer : Phase::beforeTransfer;
}

void UpdateEngine::applyPostedStatus() { handleUpdateNowIfNeeded(); }

// ---------------------------------------------------------------- status machine

void UpdateEngine::showControllerState()
{
    if (m_hidCtrl->getState() != 0)
    {
        m_deviceVersion = m_hidCtrl->getVersion();
        updateSequence(UPDATER_READY);
    }
    else
    {
        m_deviceVersion = -1;
        updateSequence(UPDATER_NO_DEVICE);
    }
}

bool UpdateEngine::start()
{
    // One transfer per run: a second Start before the screen changes must
    // not start the controller's update again.
    if (m_status != UPDATER_READY || getFileValid() != 1 || m_transferStarted)
        return false;
    m_transferStarted = true;
    {
        const juce::ScopedLock lock(m_statusLock);
        m_failure = {};
    }
    {
        const std::lock_guard<std::mutex> lock(m_rxLock);
        m_answerArrived = false;
        m_wokenWithoutAnswer = false;
        m_controllerChanged = false;
    }
    m_answerOwed = false;
    m_responseEvent.reset();
    // The window belongs to the message thread; the update thread gets its name.
    m_parentWindow = m_environment.parentWindow ? m_environment.parentWindow() : std::string();
    m_transferActive.store(true);
    if (m_environment.holdWhileTransferring)
        m_transferHold = m_environment.holdWhileTransferring();
    const bool started = m_environment.startUpdateThread ? m_environment.startUpdateThread(*this) : startThread();
    if (! started)
    {
        // Nothing was sent; without this the screen would stay on Start for
        // good and ignore the controller.
        m_transferActive.store(false);
        m_transferStarted = false;
        fail(Failure::Step::start, Failure::Cause::threadNotStarted);
        updateSequence(UPDATER_FAILED);
        return false;
    }
    return true;
}

void UpdateEngine::updateSequence(int status)
{
    if (m_status != UPDATER_SELECT_LANGUAGE && getFileValid() == 0)
        return;
    if (m_status == UPDATER_COMPLETE || m_status == UPDATER_FAILED)
        return;
    m_status = status;
    if (m_status == UPDATER_COMPLETE || m_status == UPDATER_FAILED)
        m_transferHold.reset();
    changed();
}

void UpdateEngine::setUpdateStatus(UpdaterStatus_t status)
{
    const juce::ScopedLock lock(m_statusLock);
    m_pendingStatus = status;
    triggerAsyncUpdate();
}

void UpdateEngine::setUpdateStatus(bool success) { setUpdateStatus(success ? UPDATER_COMPLETE : UPDATER_FAILED); }

void UpdateEngine::setProgress(double progress)
{
    if (m_environment.progressWritten)
        m_environment.progressWritten(progress);
    m_threadProgress.store(progress);
    triggerAsyncUpdate();
}

void UpdateEngine::handleAsyncUpdate()
{
    if (m_transferStarted && m_progress != m_threadProgress.load())
    {
        m_progress = m_threadProgress.load();
        if (m_listener != nullptr)
            m_listener->progressChanged(m_progress);
    }

    if (m_status <= UPDATER_SELECT_LANGUAGE)
        return;

    const juce::ScopedLock lock(m_statusLock);
    if (m_pendingStatus != -1)
        updateSequence(m_pendingStatus);
    m_pendingStatus = -1;
}

HidOpenProblem UpdateEngine::getControllerProblem() const { return m_hidCtrl->getProblem(); }

HidOpenDetail UpdateEngine::getControllerProblemDetail() const { return m_hidCtrl->getProblemDetail(); }

UpdateEngine::Failure UpdateEngine::getFailure() const
{
    if (m_status != UPDATER_FAILED)
        return {};
    const juce::ScopedLock lock(m_statusLock);
    return m_failure;
}

bool UpdateEngine::fail(Failure::Step step, Failure::Cause cause, int block, int message, int code, int limitMs)
{
    const juce::ScopedLock lock(m_statusLock);
    // The first failure is the one that ended the transfer; the finish
    // phase that follows it may fail as well.
    if (m_failure.step == Failure::Step::none)
        m_failure = { step, cause, block, message, code, limitMs };
    return false;
}

bool UpdateEngine::failExchange(Failure::Step step, int limitMs, int block, int message)
{
    const Failure::Cause cause = m_exchangeCause;
    return fail(step, cause, block, message, -1, cause == Failure::Cause::timeLimit ? limitMs : 0);
}

// ---------------------------------------------------------------- controller events

void UpdateEngine::matchingCallBack()
{
    m_deviceVersion = m_hidCtrl->getVersion();
    if (phase() != Phase::transferring)
        setUpdateStatus(UPDATER_READY);
    else
        deviceChanged();
}

void UpdateEngine::removalCallBack()
{
    m_deviceVersion = -1;
    if (phase() != Phase::transferring)
        setUpdateStatus(UPDATER_NO_DEVICE);
    else
        deviceChanged();
}

// On the link's reader: an answer reaches the waiting update thread without
// the message thread.
void UpdateEngine::inputCallBack()
{
    unsigned char data[sizeof(m_rxBuffer)] {};
    const unsigned length = m_hidCtrl->copyData(data, sizeof(data));
    if (length == 0)
        return;
    const bool answer = m_transferActive.load();
    {
        const std::lock_guard<std::mutex> lock(m_rxLock);
        std::memcpy(m_rxBuffer, data, length);
        m_answerArrived = m_answerArrived || answer;
    }
    if (answer)
        m_responseEvent.signal();
}

// On the link's reader: the controller's node hung up. The waiting step
// fails now, whatever the message thread is doing; the removal follows there.
void UpdateEngine::linkLostCallBack()
{
    if (m_transferActive.load())
        deviceChanged();
}

void UpdateEngine::wakeWithoutAnswer()
{
    {
        const std::lock_guard<std::mutex> lock(m_rxLock);
        std::memset(m_rxBuffer, 0, sizeof(m_rxBuffer));
        m_wokenWithoutAnswer = true;
    }
    m_responseEvent.signal();
}

void UpdateEngine::deviceChanged()
{
    {
        const std::lock_guard<std::mutex> lock(m_rxLock);
        m_controllerChanged = true;
    }
    wakeWithoutAnswer();
}

void UpdateEngine::endUpdateThread()
{
    wakeWithoutAnswer();
    stopThread(-1);
}

void UpdateEngine::quitSequence()
{
    endUpdateThread();
    if (m_environment.requestQuit)
        m_environment.requestQuit();
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// ---------------------------------------------------------------- update thread

bool UpdateEngine::sendAndWait(const unsigned char* report, int timeoutMs, unsigned char& code,
                                unsigned char& percent)
{
    bool sent = false;
    {
        // News since the last step fails this one before anything goes out.
        // The send itself happens under the lock, so news that comes later
        // finds the report already sent to the controller it was meant for.
        const std::lock_guard<std::mutex> lock(m_rxLock);
        // A report that came before this one was sent cannot answer it.
        m_answerArrived = false;
        if (m_wokenWithoutAnswer)
        {
            m_wokenWithoutAnswer = false;
            m_exchangeCause = wakeCause();
            return false;
        }
        // A controller plugged in since the transfer began never took its
        // block table: it hears nothing. A report that was not sent, or whose
        // write failed, can have no answer to wait for: the step fails now,
        // so a pulled cable reaches the failure screen at once.
        if (m_controllerChanged)
        {
            m_exchangeCause = Failure::Cause::controllerChanged;
            return false;
        }
        sent = m_hidCtrl->setData(report, kReportSize);
    }
    if (sent)
        return awaitAnswer(timeoutMs, code, percent);

    // Not sent. A write that failed because the cable was pulled can come
    // before the transport has read that the node is gone: it is asked now,
    // so that the step fails as the removal it is.
    m_hidCtrl->takeWaitingInput();
    const std::lock_guard<std::mutex> lock(m_rxLock);
    m_exchangeCause = m_controllerChanged ? Failure::Cause::controllerChanged : Failure::Cause::notSent;
    return false;
}


bool UpdateEngine::awaitAnswer(int timeoutMs, unsigned char& code, unsigned char& percent)
{
    // The event only says that something happened; the flags say what. A
    // removal, an arrival or a quit since the last step fails this one, also
    // when an answer came as well. A signal whose news an earlier step took
    // already does not end the wait.
    const std::uint32_t start = juce::Time::getMillisecondCounter();
    bool drained = false;
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock(m_rxLock);
            if (m_wokenWithoutAnswer)
            {
                m_wokenWithoutAnswer = false;
                m_answerArrived = false;
                m_exchangeCause = wakeCause();
                m_answerOwed = true;
                return false;
            }
            if (m_answerArrived)
            {
                m_answerArrived = false;
                code = m_rxBuffer[0];
                percent = m_rxBuffer[1];
                return true;
            }
        }
        const auto elapsed = static_cast<int>(juce::Time::getMillisecondCounter() - start);
        if (elapsed < timeoutMs && m_responseEvent.wait(timeoutMs - elapsed))
            continue;
        // The limit is judged only on what the node holds: after the whole
        // program was stopped (SIGSTOP) the answer may be waiting there,
        // not yet read.
        if (! drained)
        {
            drained = true;
            m_hidCtrl->takeWaitingInput();
            continue;
        }
        m_exchangeCause = Failure::Cause::timeLimit;
        m_answerOwed = true;
        return false;
    }
}

void UpdateEngine::run()
{
    setUpdateStatus(UPDATER_UPDATING);
    setProgress(0.0);

    bool success = false;
    // The file is opened once, for the whole transfer: a path that is
    // replaced meanwhile changes nothing. One that changed since start-up
    // is caught before the controller is told to expect an update: nothing
    // at all is sent then.
    const UpdateFileSource::Opened file = m_source.openForTransfer();
    if (m_source.getTotalDataLength() == 0 || ! file.unchangedSinceCheck(m_environment.readingBlock))
    {
        fail(Failure::Step::blockTable, Failure::Cause::fileChanged);
    }
    else
    {
        unsigned char report[kReportSize] {};
        report[0] = kBlockTable;
        report[1] = 0x00;
        const int version = m_source.getVersion();
        report[2] = static_cast<unsigned char>((version & 0xFF0) >> 4);
        report[3] = static_cast<unsigned char>((version & 0x0F) << 4);
        for (int k = 0; k < 3; ++k)
            report[4 + k] = static_cast<unsigned char>((m_source.getTotalDataLength() >> (8 * k)) & 0xFF);
        for (int i = 0; i < UpdateFile::kBlockCount; ++i)
        {
            const UpdateFile::Block& block = m_source.getBlock(i);
            unsigned char* entry = report + 7 + 6 * i;
            entry[0] = static_cast<unsigned char>(((i + 1) & 0x7F) | (block.enabled ? 0x80 : 0x00));
            for (int k = 0; k < 3; ++k)
                entry[1 + k] = static_cast<unsigned char>((block.length >> (8 * k)) & 0xFF);
            entry[4] = static_cast<unsigned char>(block.computedChecksum & 0xFF);
            entry[5] = static_cast<unsigned char>(block.computedChecksum >> 8);
        }

        // A machine that sleeps or shuts down now, or a session that ends,
        // leaves the controller half-written: that is held off until the
        // finish phase has ended.
        const std::shared_ptr<void> locks =
            m_environment.transferLocks != nullptr ? m_environment.transferLocks->hold(m_parentWindow) : nullptr;
        unsigned char code = 0, percent = 0;
        const int limit = m_environment.limits.replyMs;
        if (! sendAndWait(report, limit, code, percent))
            failExchange(Failure::Step::blockTable, limit);
        else if (code != kBlockTableAccepted)
            fail(Failure::Step::blockTable, Failure::Cause::answer, 0, 0, code);
        else
            success = finishTransfer(transferBlocks(file));
    }

    setUpdateStatus(success);
    m_transferActive.store(false);
}

bool UpdateEngine::transferBlocks(const UpdateFileSource::Opened& file)
{
    for (int i = 0; i < UpdateFile::kBlockCount; ++i)
    {
        const std::uint32_t length = m_source.getBlock(i).length;
        const auto blockNumber = static_cast<unsigned char>(i + 1);
        if (! m_source.getBlock(i).enabled)
            continue;

        // Only bytes that still have the checksum the file was accepted with
        // are ever sent: a file changed or cut short during the transfer ends
        // it instead.
        if (m_environment.readingBlock)
            m_environment.readingBlock(blockNumber);
        std::vector<std::uint8_t> block;
        if (! file.readBlock(i, block))
            return fail(Failure::Step::blockStart, Failure::Cause::fileChanged, blockNumber);

        unsigned char report[kReportSize] {};
        report[0] = kBlockStart;
        report[1] = blockNumber;
        unsigned char code = 0, percent = 0;
        if (! sendAndWait(report, m_environment.limits.replyMs, code, percent))
            return failExchange(Failure::Step::blockStart, m_environment.limits.replyMs, blockNumber);
        if (code != kSendData)
            continue;

        const std::uint32_t messages = (length + kDataPerMessage - 1) / kDataPerMessage;
        for (std::uint32_t j = 0; j < messages; ++j)
        {
            setProgress(m_deviceProgress / 100.0);
            const std::uint32_t start = j * kDataPerMessage;
            const std::uint32_t count = juce::jmin<std::uint32_t>(kDataPerMessage, length - start);
            std::memset(report, 0, sizeof(report));
            report[0] = kData;
            report[1] = blockNumber;
            std::memcpy(report + 2, block.data() + start, count);
            const int message = static_cast<int>(j) + 1;
            if (! sendAndWait(report, m_environment.limits.dataReplyMs, code, percent))
                return failExchange(Failure::Step::data, m_environment.limits.dataReplyMs, blockNumber, message);
            const bool last = j == messages - 1;
            const bool accepted = last ? (code == kBlockDone || code == kBlockDoneAlt) : code == kSendData;
            if (! accepted)
                return fail(Failure::Step::data, Failure::Cause::answer, blockNumber, message, code);
            m_deviceProgress = percent;
        }
    }
    return true;
}

bool UpdateEngine::finishTransfer(bool success)
{
    unsigned char report[kReportSize] {};
    report[0] = kFinish;
    // A step that was cut short (a quit, its time limit) may still get its
    // answer, after the finish message has gone out: that answer is not the
    // finish's, whose own comes next.
    bool staleAnswerDue = m_answerOwed;
    for (;;)
    {
        unsigned char code = 0, percent = 0;
        if (! sendAndWait(report, m_environment.limits.replyMs, code, percent))
            return failExchange(Failure::Step::finish, m_environment.limits.replyMs);
        if (staleAnswerDue && code != kFinishDone && code != kFinishBusy
            && ! awaitAnswer(m_environment.limits.replyMs, code, percent))
            return failExchange(Failure::Step::finish, m_environment.limits.replyMs);
        staleAnswerDue = false;
        if (code != kFinishDone && code != kFinishBusy)
            return fail(Failure::Step::finish, Failure::Cause::answer, 0, 0, code);
        setProgress(percent / 100.0);
        wait(m_environment.limits.finishPauseMs);
        if (code == kFinishDone)
            return success;
    }
}
