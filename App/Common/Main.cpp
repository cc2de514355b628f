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
    m_initialised = true;
    m_quitSignals = std::make_unique<QuitSignals>([this] { systemRequestedQuit(); });
    m_singleInstance = std::make_unique<SingleInstance>(kApplicationName);
    m_singleInstance->serve([this] { anotherInstanceStarted({}); });
    m_mainWindow = std::make_unique<MainWindow>();
}

void Application::shutdown()
{
    if (! m_initialised)
    {
        // The toolkit found a running instance and ends this start before
        // initialise: hand the start over to that instance.
        SingleInstance::notifyRunningInstance(kApplicationName);
        return;
    }
    m_mainWindow.reset();
    m_singleInstance.reset();
    m_quitSignals.reset();
}

const juce::String Application::getApplicationName() { return kApplicationName; }
const juce::String Application::getApplicationVersion() { return kApplicationVersion; }
bool Application::moreThanOneInstanceAllowed() { return false; }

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
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
