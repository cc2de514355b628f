#include "Application.h"

#include "MainComponent.h"
#include "QuitSignals.h"
#include "SingleInstance.h"
#include "TransportNotices.h"

#include <cstdio>

Application::Application(std::unique_ptr<SingleInstance> singleInstance, juce::File updateFile)
    : m_singleInstance(std::move(singleInstance)),
      m_updateFile(std::move(updateFile))
{
}

Application::~Application() = default;

void Application::initialise(const juce::String&)
{
    sayTransportNoticesOnStderr();
    m_quitSignals = std::make_unique<QuitSignals>([this](QuitSignals::Signal signal) { signalReceived(signal); });
    if (m_singleInstance != nullptr)
        m_singleInstance->serve([this](const std::string& updateFile) { return takeHandedOverStart(updateFile); });
    m_mainWindow = std::make_unique<MainWindow>(m_updateFile);
}

void Application::shutdown()
{
    // Also reached without initialise; everything here copes with that.
    m_mainWindow.reset();
    m_singleInstance.reset();
    m_quitSignals.reset();
}

const juce::String Application::getApplicationName() { return kName; }
const juce::String Application::getApplicationVersion() { return kVersion; }
// The single-instance rule is kept per user before the toolkit starts (see
// main); the toolkit's machine-wide lock would refuse a second user.
bool Application::moreThanOneInstanceAllowed() { return true; }

void Application::anotherInstanceStarted(const juce::String&)
{
    if (m_mainWindow != nullptr && m_mainWindow->isVisible())
    {
        // An open chooser is what answers: the window raised over it would
        // hide it and show a screen that takes no click.
        auto* content = dynamic_cast<MainComponent*>(m_mainWindow->getContentComponent());
        if (content != nullptr && content->isChoosingFile() && content->raiseChooser())
            return;
        m_mainWindow->toFront(true);
        m_mainWindow->grabKeyboardFocus();
    }
}

bool Application::takeHandedOverStart(const std::string& updateFile)
{
    bool taken = true;
    if (! updateFile.empty())
        taken = m_mainWindow != nullptr
             && m_mainWindow->takeUpdateFile(
                 juce::File(juce::String::fromUTF8(updateFile.data(), static_cast<int>(updateFile.size()))));
    // Also when it keeps its own file: the user sees why their file did not open.
    anotherInstanceStarted({});
    return taken;
}

void Application::signalReceived(QuitSignals::Signal signal)
{
    // A closed terminal is nobody's decision to stop: once the controller is
    // being written, the transfer runs to its end and its screen stays.
    if (signal == QuitSignals::Signal::hangUp && m_mainWindow != nullptr && m_mainWindow->isWriting())
    {
        std::fprintf(stderr, "%s: the terminal was closed; the update goes on to its end\n", kName);
        return;
    }
    systemRequestedQuit();
}

void Application::systemRequestedQuit()
{
    // From here on a new start must not be handed to this instance, whose
    // teardown may still take a while: it waits for the lock instead.
    if (m_singleInstance != nullptr)
        m_singleInstance->stopServing();
    quit();
}
