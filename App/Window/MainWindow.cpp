#include "MainWindow.h"

#include "AppIcon.h"
#include "Application.h"
#include "ExecutableLocation.h"
#include "MainComponent.h"
#include "QueuedEventsWake.h"
#include "QuitSignals.h"
#include "StartupNotification.h"
#include "SystemTransferLocks.h"
#include "WindowStacking.h"

MainWindow::MainWindow(const juce::File& updateFile)
    : juce::ResizableWindow(Application::kName, false),
      m_eventsWake(std::make_unique<QueuedEventsWake>())
{
    // Everything that shapes the native window is settled before it is made:
    // the toolkit would make a new one for the title bar and again for
    // staying on top, and the window given up could still show for a moment.
    setUsingNativeTitleBar(true);
    MainComponent::Environment environment;
    environment.updateFolder = getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    environment.updateFile = updateFile;
    environment.transferLocks = std::make_shared<SystemTransferLocks>();
    // Ctrl-Z in the terminal the window was started from would stop the
    // transfer with the window: from Start to the outcome it stops nothing.
    environment.holdWhileTransferring = [] { return refuseJobControl({}); };
    m_mainComponent = new MainComponent(std::move(environment));
    setContentOwned(m_mainComponent, true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setAlwaysOnTop(true);
    addToDesktop();
    m_startupPending = ! StartupNotification::launchStartupId().empty();
    if (auto* peer = getPeer(); peer != nullptr && m_startupPending)
        StartupNotification::setStartupId(peer->getNativeHandle(), StartupNotification::launchStartupId());
    setVisible(true);
}

MainWindow::~MainWindow()
{
    m_mainComponent = nullptr;
    clearContentComponent();
}

bool MainWindow::takeUpdateFile(const juce::File& file)
{
    return m_mainComponent != nullptr && m_mainComponent->getEngine().takeUpdateFile(file);
}

bool MainWindow::isWriting() const
{
    return m_mainComponent != nullptr && m_mainComponent->getEngine().phase() == UpdateEngine::Phase::transferring;
}

void MainWindow::userTriedToCloseWindow()
{
    if (m_mainComponent != nullptr && ! m_mainComponent->closeRequested())
        return;
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

void MainWindow::broughtToFront()
{
    juce::ResizableWindow::broughtToFront();
    // Also called before the window is mapped (its first configuration).
    auto* peer = getPeer();
    if (! m_startupPending || peer == nullptr || ! StartupNotification::isMapped(peer->getNativeHandle()))
        return;
    m_startupPending = false;
    StartupNotification::completeStartup(StartupNotification::launchStartupId());
}

void MainWindow::activeWindowStatusChanged()
{
    juce::ResizableWindow::activeWindowStatusChanged();
    if (m_mainComponent != nullptr)
        m_mainComponent->windowActiveChanged(isActiveWindow());
}

void MainWindow::parentHierarchyChanged()
{
    juce::ResizableWindow::parentHierarchyChanged();
    // Each native window the toolkit makes for this one carries the icon,
    // and can be asked to close on every desktop.
    if (auto* peer = getPeer())
    {
        allowClosing(peer->getNativeHandle());
        const juce::Image icon = juce::ImageCache::getFromMemory(icon_png_array, icon_png_length);
        if (icon.isValid())
            peer->setIcon(icon);
    }
}
