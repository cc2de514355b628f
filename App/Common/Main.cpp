#include "Main.h"

#include "MainComponent.h"
#include "SingleInstance.h"
#include "QuitSignals.h"

#include <X11/Xlib.h>
#include <cstdio>

namespace
{
constexpr char kApplicationName[] = "QMXUpdateProgram";
constexpr char kApplicationVersion[] = "0.0.0.1";
constexpr int kContentWidth = 420;
constexpr int kContentHeight = 170;

// The toolkit crashes when it creates a window without a display, so find
// out first whether one can be reached.
bool displayAvailable()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

// One running updater per user. The toolkit's own lock is shared by every
// user of the machine on Linux, so the program keeps its own.
std::unique_ptr<SingleInstance> singleInstance;
}

MainWindow::MainWindow()
    : juce::ResizableWindow(kApplicationName, true)
{
    // The native title bar first: switching later would recreate the window
    // and hand the content the toolkit's own border as well.
    setUsingNativeTitleBar(true);
    m_mainComponent = new MainComponent();
    setContentOwned(m_mainComponent, true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setAlwaysOnTop(true);
    setVisible(true);
}

MainWindow::~MainWindow()
{
    m_mainComponent = nullptr;
    clearContentComponent();
}

Application::Application() = default;
Application::~Application() = default;

void Application::initialise(const juce::String&)
{
    m_quitSignals = std::make_unique<QuitSignals>([this] { systemRequestedQuit(); });
    if (singleInstance != nullptr)
        singleInstance->serve([this] { anotherInstanceStarted({}); });
    m_mainWindow = std::make_unique<MainWindow>();
}

void Application::shutdown()
{
    // Also reached without initialise; everything here copes with that.
    m_mainWindow.reset();
    singleInstance.reset();
    m_quitSignals.reset();
}

const juce::String Application::getApplicationName() { return kApplicationName; }
const juce::String Application::getApplicationVersion() { return kApplicationVersion; }
// The single-instance rule is kept per user before the toolkit starts (see
// main); the toolkit's machine-wide lock would refuse a second user.
bool Application::moreThanOneInstanceAllowed() { return true; }

void Application::anotherInstanceStarted(const juce::String&)
{
    if (m_mainWindow != nullptr && m_mainWindow->isVisible())
    {
        m_mainWindow->toFront(true);
        m_mainWindow->grabKeyboardFocus();
    }
}

static juce::JUCEApplicationBase* createApplication() { return new Application(); }

int main(int argc, char* argv[])
{
    if (! displayAvailable())
    {
        std::fprintf(stderr, "%s: cannot open the display; start it from a graphical session (is DISPLAY set?)\n",
                     kApplicationName);
        return 1;
    }
    singleInstance = std::make_unique<SingleInstance>(kApplicationName);
    if (! singleInstance->acquire())
    {
        // Another instance runs: bring its window to the front instead.
        SingleInstance::notifyRunningInstance(kApplicationName);
        return 0;
    }
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
