#include "CliUpdate.h"

#include "CliText.h"
#include "LockNotices.h"
#include "ProgramName.h"
#include "UpdateFile.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace
{
using Status = UpdateEngine::UpdaterStatus_t;
using cli::Text;
using cli::words;
using Field = CliReport::Field;
constexpr const char* kController = "QMX-T4";

// Whether the terminal has gone (its far side closed): reads end and
// writes fail from then on.
bool terminalHungUp(int fd)
{
    pollfd state { fd, 0, 0 };
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void writeAll(int fd, const std::string& text)
{
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, at, left);
        if (written <= 0)
            return;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}
}

CliUpdate::CliUpdate(const CliOptions& options, CliReport& report, UpdateEngine::Environment environment,
                     Terminal terminal, std::function<void(int)> finished)
    : m_options(options),
      m_report(report),
      m_environment(std::move(environment)),
      m_terminal(std::move(terminal)),
      m_finished(std::move(finished)),
      m_alive(std::make_shared<CliUpdate*>(this))
{
    m_environment.updateFile = m_options.updateFile;
    m_environment.requestQuit = [this] { quitRequested(); };
}

CliUpdate::~CliUpdate()
{
    setLockNoticeSink({});
    m_alive.reset();
    stopReading();
    stopTimer();
}

void CliUpdate::begin()
{
    // A script that forgot --yes learns it at once, not after its --wait,
    // and before anything is opened.
    if (! m_options.yes && m_terminal.fd < 0)
    {
        end(kUsageOrFile, "no-terminal", {}, words(Text::noTerminal));
        return;
    }

    const std::weak_ptr<CliUpdate*> alive = m_alive;
    setLockNoticeSink([alive](LockNotice notice, const std::string& reason) {
        juce::MessageManager::callAsync([alive, notice, reason] {
            if (const auto self = alive.lock())
                (*self)->lockNotice(static_cast<int>(notice), reason);
        });
    });

    m_engine = std::make_unique<UpdateEngine>(m_environment, this);
    const std::string path = m_engine->getUpdateFile().getFullPathName().toStdString();
    if (m_engine->getFileValid() != 1)
    {
        const bool missing = m_engine->getFileProblem() == UpdateEngine::FileProblem::notFound;
        end(kUsageOrFile, missing ? "file-not-found" : "file-damaged", { { "path", path } },
            missing ? words(Text::cannotOpenFile, { path }) : words(Text::damagedFile, { kController, path }));
        return;
    }
    const std::string fileVersion = UpdateFile::versionText(m_engine->getFileVersion());
    m_report.say(words(Text::updateFile, { path, fileVersion }));
    m_report.event("file", { { "path", path }, { "version", fileVersion } });

    m_engine->showControllerState();
    if (m_engine->getStatus() == Status::UPDATER_READY)
        controllerFound();
    else if (m_options.waitSeconds > 0)
    {
        m_stage = Stage::waiting;
        m_report.say(words(Text::waiting, { kController }));
        startTimer(m_options.waitSeconds * 1000);
    }
    else
        noController();
}

void CliUpdate::engineChanged()
{
    switch (m_stage)
    {
        case Stage::waiting:
            if (m_engine->getStatus() == Status::UPDATER_READY)
            {
                stopTimer();
                controllerFound();
            }
            break;
        case Stage::asking:
            if (m_engine->getStatus() != Status::UPDATER_READY)
            {
                // The question stands unanswered on the terminal.
                writeAll(m_terminal.fd, "\n");
                end(kNoController, "unplugged", {}, words(Text::unplugged));
            }
            break;
        case Stage::transferring:
            if (m_engine->getStatus() == Status::UPDATER_COMPLETE || m_engine->getStatus() == Status::UPDATER_FAILED)
                outcome();
            break;
        case Stage::idle:
        case Stage::done:
            break;
    }
}

void CliUpdate::progressChanged(double progress)
{
    // Once stopping, the controller's figures are those of the finish
    // phase; a bar running on to 100 % would read as an update that worked.
    if (m_stage == Stage::transferring && ! m_interrupted)
        m_report.progress(progress);
}

void CliUpdate::timerCallback()
{
    // JUCE timers repeat until stopped, and a single period is the whole wait.
    stopTimer();
    if (m_stage == Stage::waiting)
        noController();
}

void CliUpdate::noController()
{
    const HidOpenDetail detail = m_engine->getControllerProblemDetail();
    const std::vector<Field> where { { "node", detail.node } };
    switch (detail.problem)
    {
        case HidOpenProblem::permissionDenied:
        {
            const LocalSession session = cli::userSession();
            end(kControllerUnusable, "controller-unusable",
                { { "reason", cli::noPermissionReason(session) }, where[0] },
                cli::noPermissionWords(detail.node, session));
            return;
        }
        case HidOpenProblem::inUse:
            end(kControllerUnusable, "controller-unusable", { { "reason", "in-use" }, where[0] },
                words(Text::inUse, { detail.node }));
            return;
        case HidOpenProblem::cannotOpen:
            end(kControllerUnusable, "controller-unusable", { { "reason", "cannot-open" }, where[0] },
                words(Text::cannotOpenController,
                      { detail.node, detail.error != 0 ? std::strerror(detail.error) : std::string("?") }));
            return;
        case HidOpenProblem::none:
            break;
    }
    end(kNoController, "no-controller", {}, words(Text::noController, { kController }));
}

void CliUpdate::controllerFound()
{
    const std::string from = UpdateFile::versionText(m_engine->getDeviceVersion());
    m_report.say(words(Text::controller, { kController, from }));
    m_report.event("controller", { { "version", from } });

    if (m_options.yes)
        startTransfer();
    else
        ask();
}

void CliUpdate::ask()
{
    m_stage = Stage::asking;
    // Only what is typed once the question shows answers it: an Enter
    // pressed while the program waited for the controller is no answer.
    ::tcflush(m_terminal.fd, TCIFLUSH);
    // On the terminal itself: the output may go to a file or a script.
    writeAll(m_terminal.fd, words(Text::question, { UpdateFile::versionText(m_engine->getDeviceVersion()),
                                                    UpdateFile::versionText(m_engine->getFileVersion()) })
                                + " " + words(Text::answerPrompt) + " ");
    // Read as the line arrives, so that the controller's events and a
    // Ctrl-C are still heard while the question waits.
    m_reading = true;
    juce::LinuxEventLoop::registerFdCallback(m_terminal.fd, [this](int fd) {
        char buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count <= 0)
        {
            // The end of input: Ctrl-D on a live terminal is a no; a
            // terminal that went away (closed, an ssh link dropped) is a
            // hang-up, whichever of its read and its SIGHUP comes first.
            if (count < 0 || terminalHungUp(fd))
            {
                hangUp();
                return;
            }
            answered(m_answer);
            return;
        }
        for (ssize_t i = 0; i < count; ++i)
        {
            if (buffer[i] == '\n')
            {
                answered(m_answer);
                return;
            }
            if (m_answer.size() < 64)
                m_answer += buffer[i];
        }
    });
}

void CliUpdate::answered(const std::string& answer)
{
    // Unregistering from inside the callback is deferred by the loop.
    juce::MessageManager::callAsync([this] { stopReading(); });
    if (m_stage != Stage::asking)
        return;
    if (! cli::meansYes(answer))
    {
        end(kFailed, "declined", {}, words(Text::notUpdated), CliReport::Said::onOutput);
        return;
    }
    startTransfer();
}

void CliUpdate::stopReading()
{
    if (! m_reading)
        return;
    m_reading = false;
    juce::LinuxEventLoop::unregisterFdCallback(m_terminal.fd);
}

void CliUpdate::startTransfer()
{
    m_stage = Stage::transferring;
    if (m_terminal.setInterruptNotice)
        m_terminal.setInterruptNotice(interruptNotice());
    m_report.event("start", {});
    m_report.progress(0.0);
    if (! m_engine->start())
        outcome();
}

void CliUpdate::outcome()
{
    if (m_stage != Stage::transferring)
        return;
    if (m_engine->getStatus() == Status::UPDATER_COMPLETE)
    {
        m_report.progress(1.0);
        const std::string version = UpdateFile::versionText(m_engine->getFileVersion());
        end(kComplete, "complete", { { "version", version } }, words(Text::complete, { version }),
            CliReport::Said::onOutput);
        return;
    }

    const UpdateEngine::Failure failure = m_engine->getFailure();
    const int status = m_interrupted ? kInterrupted : kFailed;
    end(status, m_interrupted ? "interrupted" : "failed", CliReport::fields(failure),
        words(m_interrupted ? Text::interrupted : Text::failed, { CliReport::describe(failure) }));
}

std::string CliUpdate::interruptNotice() const
{
    // On a line of its own, after the "^C" the terminal echoed.
    return "\n" + std::string(programName()) + ": "
         + words(Text::stopping, { cli::duration(m_environment.limits.replyMs) }) + "\n";
}

void CliUpdate::lockNotice(int notice, const std::string& reason)
{
    // The result is the last thing said.
    if (m_stage == Stage::done)
        return;
    switch (static_cast<LockNotice>(notice))
    {
        case LockNotice::noSleepLock:
            m_report.notice("no-sleep-lock", words(Text::noSleepLock, { reason }));
            break;
        case LockNotice::lidNotHeld:
            m_report.notice("lid-not-held", words(Text::lidNotHeld, { reason }));
            break;
        case LockNotice::noLogoutLock:
            m_report.notice("no-logout-lock", words(Text::noLogoutLock, { reason }));
            break;
    }
}

void CliUpdate::hangUp()
{
    if (m_stage == Stage::transferring)
    {
        m_report.notice("terminal-closed", words(Text::terminalClosed));
        return;
    }
    interrupt();
}

void CliUpdate::interrupt()
{
    if (m_stage == Stage::done || m_interrupted)
        return;
    m_interrupted = true;
    if (m_engine == nullptr)
    {
        quitRequested();
        return;
    }
    // The update thread ends first, its step failing and the finish phase
    // running as the engine's rules say; then requestQuit finishes the run.
    m_engine->quitSequence();
}

void CliUpdate::quitRequested()
{
    if (m_stage == Stage::transferring)
    {
        // The thread has ended; its final status may still be on its way.
        m_engine->applyPostedStatus();
        outcome();
        return;
    }
    if (m_stage == Stage::done)
        return;
    if (m_stage == Stage::asking)
        writeAll(m_terminal.fd, "\n");
    end(kInterrupted, "interrupted", {}, words(Text::interruptedUnwritten));
}

void CliUpdate::end(int status, const std::string& outcome, const std::vector<Field>& fields,
                    const std::string& text, CliReport::Said said)
{
    if (m_stage == Stage::done)
        return;
    m_stage = Stage::done;
    stopTimer();
    stopReading();
    setLockNoticeSink({});
    if (m_terminal.setInterruptNotice)
        m_terminal.setInterruptNotice({});
    m_report.result(status, outcome, fields, text, said);
    if (m_finished)
        m_finished(status);
}
