#include "CliUpdate.h"

#include "ProgramName.h"

#include <unistd.h>

namespace
{
using Status = UpdateEngine::UpdaterStatus_t;
constexpr const char* kController = "QMX-T4";
}

CliUpdate::CliUpdate(const CliOptions& options, CliReport& report, UpdateEngine::Environment environment,
                     Terminal terminal, std::function<void(int)> finished)
    : m_options(options),
      m_report(report),
      m_environment(std::move(environment)),
      m_terminal(terminal),
      m_finished(std::move(finished))
{
    m_environment.updateFile = m_options.updateFile;
    m_environment.requestQuit = [this] { quitRequested(); };
}

CliUpdate::~CliUpdate()
{
    stopReading();
    stopTimer();
}

void CliUpdate::begin()
{
    m_engine = std::make_unique<UpdateEngine>(m_environment, this);
    const juce::String path = m_engine->getUpdateFile().getFullPathName();
    if (m_engine->getFileValid() != 1)
    {
        const bool missing = m_engine->getFileProblem() == UpdateEngine::FileProblem::notFound;
        m_report.error((missing ? "cannot open the update file " : "the update file is damaged or not for the "
                                                                     + std::string(kController) + ": ")
                           + path.toStdString(),
                       kUsageOrFile);
        finish(kUsageOrFile);
        return;
    }
    const std::string fileVersion = CliReport::version(m_engine->getFileVersion());
    m_report.say("Update file: " + path.toStdString() + " (firmware " + fileVersion + ")");
    m_report.event("file", { { "path", path.toStdString() }, { "version", fileVersion } });

    m_engine->showControllerState();
    if (m_engine->getStatus() == Status::UPDATER_READY)
        controllerFound();
    else if (m_options.waitSeconds > 0)
    {
        m_stage = Stage::waiting;
        m_report.say("Waiting for the " + std::string(kController) + " in update mode...");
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
                m_report.error("the controller was unplugged", kNoController);
                finish(kNoController);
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
    if (m_stage == Stage::transferring)
        m_report.progress(progress);
}

void CliUpdate::timerCallback()
{
    stopTimer();
    if (m_stage == Stage::waiting)
        noController();
}

void CliUpdate::noController()
{
    // The transport has told the user already why a present controller
    // cannot be opened, and what would help.
    switch (m_engine->getControllerProblem())
    {
        case HidOpenProblem::permissionDenied:
        case HidOpenProblem::inUse:
        case HidOpenProblem::cannotOpen:
            if (m_report.json())
                m_report.event("error", { { "message", "the controller cannot be used" },
                                          { "exit", std::to_string(kControllerUnusable), true } });
            finish(kControllerUnusable);
            return;
        case HidOpenProblem::none:
            break;
    }
    m_report.error("no " + std::string(kController)
                       + " in update mode is connected: connect it and start it in update mode",
                   kNoController);
    finish(kNoController);
}

void CliUpdate::controllerFound()
{
    const std::string from = CliReport::version(m_engine->getDeviceVersion());
    const std::string to = CliReport::version(m_engine->getFileVersion());
    m_report.say("Controller: " + std::string(kController) + " in update mode (firmware " + from + ")");
    m_report.event("controller", { { "version", from } });

    if (m_options.yes)
        startTransfer();
    else if (m_terminal.interactive && ! m_report.json())
        ask();
    else
    {
        m_report.error("not updated: confirm with --yes when no one is at a terminal", kUsageOrFile);
        finish(kUsageOrFile);
    }
}

void CliUpdate::ask()
{
    m_stage = Stage::asking;
    std::printf("Update the controller from firmware %s to %s? Keep it connected until the update ends. [y/N] ",
                CliReport::version(m_engine->getDeviceVersion()).c_str(),
                CliReport::version(m_engine->getFileVersion()).c_str());
    std::fflush(stdout);
    // Read as the line arrives, so that the controller's events and a
    // Ctrl-C are still heard while the question waits.
    m_reading = true;
    juce::LinuxEventLoop::registerFdCallback(m_terminal.inputFd, [this](int fd) {
        char buffer[256];
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count <= 0)
        {
            answered(juce::String(m_answer));
            return;
        }
        for (ssize_t i = 0; i < count; ++i)
        {
            if (buffer[i] == '\n')
            {
                answered(juce::String(m_answer));
                return;
            }
            if (m_answer.size() < 64)
                m_answer += buffer[i];
        }
    });
}

void CliUpdate::answered(const juce::String& answer)
{
    // Unregistering from inside the callback is deferred by the loop.
    juce::MessageManager::callAsync([this] { stopReading(); });
    if (m_stage != Stage::asking)
        return;
    const juce::String word = answer.trim().toLowerCase();
    if (word != "y" && word != "yes")
    {
        m_report.say("Not updated.");
        finish(kFailed);
        return;
    }
    startTransfer();
}

void CliUpdate::stopReading()
{
    if (! m_reading)
        return;
    m_reading = false;
    juce::LinuxEventLoop::unregisterFdCallback(m_terminal.inputFd);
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
        m_report.endProgress();
        m_report.say("Update complete: the controller has firmware " + CliReport::version(m_engine->getFileVersion())
                     + ".");
        m_report.event("outcome", { { "result", "complete" }, { "exit", "0", true } });
        finish(kComplete);
        return;
    }

    const UpdateEngine::Failure failure = m_engine->getFailure();
    const int status = m_interrupted ? kInterrupted : kFailed;
    std::vector<CliReport::Field> fields { { "result", m_interrupted ? "interrupted" : "failed" },
                                           { "exit", std::to_string(status), true } };
    for (const auto& field : CliReport::fields(failure))
        fields.push_back(field);
    fields.push_back({ "text", CliReport::describe(failure) });
    m_report.endProgress();
    m_report.event("outcome", fields);
    if (! m_report.json())
        m_report.error((m_interrupted ? "update interrupted: " : "update failed: ") + CliReport::describe(failure)
                           + ". Run the update again before using the controller.",
                       status);
    finish(status);
}

std::string CliUpdate::interruptNotice() const
{
    const int ms = m_environment.limits.replyMs;
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    // On a line of its own, after the "^C" the terminal echoed.
    return "\n" + std::string(programName()) + ": stopping the update: the controller is told to end it (the "
         + "finish message), which can take up to " + limit + "; keep it connected until this program ends.\n";
}

void CliUpdate::hangUp()
{
    if (m_stage == Stage::transferring)
    {
        m_report.notice("the terminal was closed; the update goes on to its end");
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
        m_engine->handleUpdateNowIfNeeded();
        outcome();
        return;
    }
    if (m_stage == Stage::done)
        return;
    m_report.endProgress();
    m_report.error("interrupted; the controller was not written", kInterrupted);
    finish(kInterrupted);
}

void CliUpdate::finish(int status)
{
    if (m_stage == Stage::done)
        return;
    m_stage = Stage::done;
    if (m_terminal.setInterruptNotice)
        m_terminal.setInterruptNotice({});
    stopTimer();
    stopReading();
    if (m_finished)
        m_finished(status);
}
