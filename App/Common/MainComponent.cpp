#include "MainComponent.h"

#include "AlineButton.h"
#include "CustomLookAndFeel.h"
#include "Fonts.h"
#include "HidCtrl.h"
#include "Loader.h"
#include "SleepInhibitor.h"
#include "UserFolders.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const juce::Colour BackgroundColour { 0xFFEAEAEA };
// The blue of a pressed button, around the window while a file is dragged over.
const juce::Colour kDropMarkColour { 0xFF529CE7 };

constexpr int kReportSize = 64;
constexpr int kDataPerMessage = 62;
constexpr int kLanguageCount = 12;
constexpr int kRussian = 6;
constexpr int kSimplifiedChinese = 8;
constexpr int kTraditionalChinese = 9;
constexpr int kJapanese = 11;
constexpr float kMinimumHorizontalScale = 0.7f;
constexpr float kLinePitch = 16.0f;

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

const char* const kFirstButtonName = "SHIFT";
const char* const kSecondButtonName = "SYNC";

// Text ids of the text tables.
enum TextId
{
    kTitle = 3, kOk = 4, kStart = 5, kCancel = 6, kClose = 7, kLanguageHeading = 8, kLanguagePrompt = 9,
    kFileError = 10, kUpdatesVersion = 12, kCurrentVersion = 13, kUpdateVersion = 14, kUpdating = 15,
    kPleaseWait = 16, kComplete = 17, kErrorOccurred = 18, kNotRecognized = 20, kStep1 = 21, kStep2 = 22,
    kStep3 = 23, kStartInstruction = 24, kChooserTitle = 25, kNothingFound = 26, kCannotOpen = 27,
    kChooseFile = 28, kChooseOrDrop = 29, kMustFinishFirst = 30, kNoPermission = 31, kInUse = 32
};

// How often the no-controller screen looks again why a present controller
// is not taken: the transport retries it about once a second.
constexpr int kProblemWatchMs = 250;

constexpr int kMaxPathLines = 2;

// A path on as many lines as the width needs, each broken after a '/', so
// that the file's name at its end is never cut off; a path that needs more
// than kMaxPathLines loses its beginning instead.
juce::String pathOnLines(const juce::String& path, const juce::Font& font, float width)
{
    juce::StringArray lines;
    juce::String line;
    for (int start = 0; start < path.length();)
    {
        const int slash = path.indexOfChar(start + 1, '/');
        const int end = slash < 0 ? path.length() : slash + 1;
        const juce::String piece = path.substring(start, end);
        if (line.isNotEmpty() && font.getStringWidthFloat(line + piece) > width)
        {
            lines.add(line);
            line.clear();
        }
        line += piece;
        start = end;
    }
    lines.add(line);
    if (lines.size() > kMaxPathLines)
    {
        lines.removeRange(0, lines.size() - kMaxPathLines);
        lines.set(0, juce::String::charToString(0x2026) + lines[0]);
    }
    return lines.joinIntoString("\n");
}

struct LanguageMetrics
{
    float instructionHeight;
    int step1Lines;
    int step2Lines;
    int startLines;
};

constexpr LanguageMetrics kLanguageMetrics[kLanguageCount] = {
    { 13, 2, 3, 2 }, { 13, 2, 4, 3 }, { 13, 2, 4, 3 }, { 13, 2, 3, 3 }, { 13, 2, 4, 3 }, { 13, 2, 3, 3 },
    { 13, 2, 4, 3 }, { 13, 2, 3, 3 }, { 10, 1, 2, 1 }, { 10, 1, 2, 1 }, { 13, 1, 2, 2 }, { 10, 2, 2, 2 },
};

const LanguageMetrics& metricsFor(int language)
{
    return kLanguageMetrics[juce::jlimit(0, kLanguageCount - 1, language)];
}

// printf-style formatting of a UTF-8 format from the text tables; an empty
// text when formatting fails.
juce::String formatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* buffer = nullptr;
    const int length = vasprintf(&buffer, format, args);
    va_end(args);
    if (length < 0 || buffer == nullptr)
        return {};
    juce::String result = juce::String::fromUTF8(buffer, length);
    std::free(buffer);
    return result;
}

// Holds off sleep and shutdown while it lives; where that cannot be had,
// the transfer goes on regardless.
std::shared_ptr<void> keepSystemAwake()
{
    return std::make_shared<SleepInhibitor>("QMXUpdateProgram", "Updating the QMX-T4 controller's firmware");
}

const juce::String& text(int id) { return TxtLoader::getInstance()->getString(static_cast<unsigned>(id)); }

// A text naming the product and the two buttons to hold. The European tables
// name the product first, the Asian ones last.
juce::String withButtonNames(int textId, int language, const juce::String& product)
{
    const char* format = text(textId).toRawUTF8();
    return language >= kSimplifiedChinese
        ? formatted(format, kFirstButtonName, kSecondButtonName, product.toRawUTF8())
        : formatted(format, product.toRawUTF8(), kFirstButtonName, kSecondButtonName);
}
}

namespace
{
// Taken while the program's static data is set up, before main runs.
const std::string startFolderPath = []
{
    std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    return path != nullptr ? std::string(path.get()) : std::string();
}();

juce::String resolvedLinks(const juce::String& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.toRawUTF8(), nullptr), &std::free);
    return resolved != nullptr ? juce::String::fromUTF8(resolved.get()) : path;
}

// The kernel's own name of the running executable, links resolved; empty
// where /proc is missing.
juce::String procExecutable()
{
    std::vector<char> buffer(256);
    for (;;)
    {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size())
            return juce::String::fromUTF8(buffer.data(), static_cast<int>(length));
        if (buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}
}

juce::File getStartFolder()
{
    return startFolderPath.empty() ? juce::File::getCurrentWorkingDirectory()
                                   : juce::File(juce::String::fromUTF8(startFolderPath.c_str()));
}

juce::File executableFromLoaderPath(const juce::String& loaderPath, const juce::File& startFolder,
                                    const juce::String& searchPath)
{
    if (loaderPath.isEmpty())
        return {};
    if (loaderPath.startsWithChar('/'))
        return juce::File(resolvedLinks(loaderPath));
    if (! loaderPath.containsChar('/'))
    {
        // Started by bare name: the shell found it through the search path.
        for (const juce::String& folder : juce::StringArray::fromTokens(searchPath, ":", ""))
        {
            const juce::File base = folder.isEmpty() ? startFolder : startFolder.getChildFile(folder);
            const juce::File candidate = base.getChildFile(loaderPath);
            if (candidate.existsAsFile() && ::access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return juce::File(resolvedLinks(candidate.getFullPathName()));
        }
    }
    return juce::File(resolvedLinks(startFolder.getChildFile(loaderPath).getFullPathName()));
}

juce::File getExecutableFile()
{
    const juce::String fromProc = procExecutable();
    if (fromProc.startsWithChar('/'))
        return juce::File(fromProc);

    // Without /proc the loader answers the path the program was started by.
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void*>(&getExecutableFile), &info) == 0 || info.dli_fname == nullptr)
        return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    const char* searchPath = std::getenv("PATH");
    return executableFromLoaderPath(juce::String::fromUTF8(info.dli_fname), getStartFolder(),
                                    juce::String::fromUTF8(searchPath != nullptr ? searchPath : ""));
}

juce::File getSpecialLocation(juce::File::SpecialLocationType kind)
{
    if (kind == juce::File::currentExecutableFile || kind == juce::File::currentApplicationFile)
        return getExecutableFile();
    if (kind != juce::File::tempDirectory)
        return juce::File::getSpecialLocation(kind);

    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const juce::File cache = (cacheHome != nullptr && cacheHome[0] == '/')
                               ? juce::File(juce::String::fromUTF8(cacheHome))
                               : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
    const juce::File folder = cache.getChildFile(getExecutableFile().getFileNameWithoutExtension());
    folder.createDirectory();
    return folder;
}

MainComponent::MainComponent()
    : MainComponent(Environment {})
{
}

MainComponent::MainComponent(Environment environment)
    : juce::Thread("MainComponent"),
      m_environment(std::move(environment))
{
    TxtLoader::createInstance();
    ImageLoader::createInstance();
    // Typefaces are looked up through the default look-and-feel.
    m_fontLookAndFeel = std::make_unique<FontLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(m_fontLookAndFeel.get());

    m_langLookAndFeel = std::make_unique<LangLookAndFeel>();
    m_langComboBox = std::make_unique<juce::ComboBox>("langs");
    addAndMakeVisible(m_langComboBox.get());
    m_langComboBox->setLookAndFeel(m_langLookAndFeel.get());
    m_langComboBox->addListener(this);
    m_langComboBox->setWantsKeyboardFocus(false);
    auto* loader = TxtLoader::getInstance();
    for (unsigned i = 0; i < kLanguageCount; ++i)
        if (loader->isLocale(i))
            m_langComboBox->addItem(loader->getLang(i), static_cast<int>(i) + 1);
    m_langComboBox->setSelectedId(static_cast<int>(loader->getLocale()) + 1, juce::dontSendNotification);

    m_progressLookAndFeel = std::make_unique<ProgressLookAndFeel>();
    m_progressBar = std::make_unique<juce::ProgressBar>(m_progress);
    addAndMakeVisible(m_progressBar.get());
    m_progressBar->setLookAndFeel(m_progressLookAndFeel.get());
    m_progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF3D3D3D));
    m_progressBar->setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xFF080808));

    int boldStyle = juce::Font::bold;
    m_okButton = std::make_unique<AlineButton>("OK");
    m_cancelButton = std::make_unique<AlineButton>("Cancel");
    for (auto* button : { m_okButton.get(), m_cancelButton.get() })
    {
        addAndMakeVisible(button);
        button->addListener(this);
        // Keys go to this component, which keeps the focus mark itself.
        button->setWantsKeyboardFocus(false);
        button->setStyle(boldStyle);
        button->setColour(juce::TextButton::buttonColourId, BackgroundColour);
        button->setColour(juce::TextButton::buttonOnColourId, BackgroundColour);
    }

    checkUpdateFile();

    std::memset(m_rxBuffer, 0, sizeof(m_rxBuffer));
    m_deviceProgress = 0.0;

    m_hidCtrl = std::make_unique<HidCtrl>();
    m_hidCtrl->initialize(this, m_fileValid);
    m_problemWatch.startTimer(kProblemWatchMs);

    setSize(420, 170);
}

MainComponent::~MainComponent()
{
    m_problemWatch.stopTimer();
    endUpdateThread();
    cancelPendingUpdate();
    if (auto* window = m_keyWindow.getComponent())
        window->removeKeyListener(&m_windowKeys);
    // Closes an open chooser without an answer.
    m_fileChooser.reset();

    m_langComboBox.reset();
    m_progressBar.reset();
    m_okButton.reset();
    m_cancelButton.reset();
    m_langLookAndFeel.reset();
    m_progressLookAndFeel.reset();

    m_hidCtrl->finalize();
    m_hidCtrl.reset();

    ImageLoader::releaseInstance();
    TxtLoader::releaseInstance();
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == m_fontLookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    m_fontLookAndFeel.reset();
}

// ---------------------------------------------------------------- painting

bool MainComponent::isIconShown() const
{
    return (m_status != UPDATER_SELECT_LANGUAGE && m_fileValid == 0) || m_status == UPDATER_NO_DEVICE
        || m_status == UPDATER_FAILED;
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(BackgroundColour);

    if (isIconShown())
        if (const juce::Image* icon = ImageLoader::getInstance()->getImage(0))
            g.drawImage(*icon, 20, 15, 64, 64, 0, 0, icon->getWidth(), icon->getHeight(), false);

    g.setColour(juce::Colours::black);
    m_textGlyphs.draw(g);

    // A file dragged over the window that a drop would take.
    if (m_dropMarked)
    {
        g.setColour(kDropMarkColour);
        g.drawRect(getLocalBounds(), 3);
    }
}

void MainComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const juce::Rectangle<int> widgetRow(20, (h - 20) / 2, w - 40, 20);

    updateCtrl();

    // updateCtrl has placed the buttons in their slots.
    m_langComboBox->setBounds(widgetRow);
    m_progressBar->setBounds(widgetRow);
}

juce::String MainComponent::productName() const { return text(1 + m_fileValid); }

void MainComponent::addTextBlock(const juce::String& blockText, const juce::String& fontName, float height,
                                 bool bold, float x, float y, float width, float boxHeight, int maxLines)
{
    const juce::Font font(fontName, height, bold ? juce::Font::bold : juce::Font::plain);
    const int firstGlyph = m_textGlyphs.getNumGlyphs();
    m_textGlyphs.addFittedText(font, blockText, x, y, width, boxHeight, juce::Justification::topLeft, maxLines,
                               kMinimumHorizontalScale);
    m_textBlocks.push_back({ blockText, font, { x, y, width, boxHeight }, maxLines, firstGlyph,
                             m_textGlyphs.getNumGlyphs() });
}

float MainComponent::bottomOfLastGlyph()
{
    const int count = m_textGlyphs.getNumGlyphs();
    // The glyph's own box: a line break has no width, and the arrangement's
    // bounding box of an empty rectangle would be empty too.
    return count > 0 ? m_textGlyphs.getGlyph(count - 1).getBounds().getBottom() : 0.0f;
}

void MainComponent::updateCtrl()
{
    auto* loader = TxtLoader::getInstance();
    const juce::String fontName = loader->getFont();
    const int language = static_cast<int>(loader->getLocale());
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    // A block reaches down to the bottom of the component, one line per 13 pixels.
    auto addBlock = [&](const juce::String& blockText, float height, bool bold, float x, float y, float width) {
        addTextBlock(blockText, fontName, height, bold, x, y, width, h - y, static_cast<int>((h - y) / 13.0f));
    };

    juce::Font::setFallbackFontName(fontName);
    if (auto* parent = getParentComponent())
        parent->setName(text(kTitle));

    m_textGlyphs.clear();
    m_textBlocks.clear();

    const juce::String product = productName();
    const Screen screen = currentScreen();
    switch (screen)
    {
        case Screen::language:
            addBlock(text(kLanguageHeading) + "\n\n", 13, true, 20, 20, w - 40);
            addBlock(text(kLanguagePrompt), 13, false, 40, bottomOfLastGlyph(), w - 60);
            break;
        case Screen::fileError:
            addBlock(text(kFileError), 13, false, 105, 20, w - 125);
            break;
        case Screen::notFound:
        {
            // Names the file when one was named; none was when the program
            // found none beside itself and none was chosen.
            const juce::String heading = m_environment.updateFile == juce::File()
                ? text(kNothingFound)
                : text(kCannotOpen) + "\n"
                      + pathOnLines(m_environment.updateFile.getFullPathName(), juce::Font(fontName, 13, 0), w - 125);
            addBlock(heading + "\n\n", 13, false, 105, 20, w - 125);
            addBlock(text(kChooseOrDrop), 13, false, 105, bottomOfLastGlyph(), w - 125);
            break;
        }
        case Screen::noController:
        {
            dispHowToUpdate(105, 20, language, fontName, true);
            // Why a controller that is plugged in was not taken, under the
            // instructions and left of the button.
            m_shownProblem = m_hidCtrl->getProblem();
            const int reason = m_shownProblem == HidOpenProblem::permissionDenied ? kNoPermission
                             : m_shownProblem == HidOpenProblem::inUse            ? kInUse
                                                                                  : 0;
            if (reason != 0)
            {
                const float top = juce::jmax(bottomOfLastGlyph() + 3.0f, h - 42.0f);
                addTextBlock(text(reason), fontName, kReasonHeight, false, 20, top, w - 145, h - top,
                             kReasonLines);
            }
            break;
        }
        case Screen::ready:
        {
            addBlock(formatted(text(kUpdatesVersion).toRawUTF8(), product.toRawUTF8()) + "\n\n", 13, true, 20, 20,
                     w - 40);
            dispHowToStart(40, language == kRussian ? 20 + 31 : 20 + 16, language, fontName);
            const bool smallVersions = language == kSimplifiedChinese || language == kTraditionalChinese
                                    || language == kJapanese;
            const juce::String versions = formatted(text(kCurrentVersion).toRawUTF8(), m_deviceVersion / 100,
                                                    m_deviceVersion % 100)
                                        + "\n"
                                        + formatted(text(kUpdateVersion).toRawUTF8(), m_fileVersion / 100,
                                                    m_fileVersion % 100);
            addBlock(versions, smallVersions ? 10.0f : 13.0f, false, 60, bottomOfLastGlyph() + 5, w - 60);
            break;
        }
        case Screen::updating:
            addBlock(formatted(text(kUpdating).toRawUTF8(), product.toRawUTF8()) + "\n\n", 13, true, 20, 20,
                     w - 40);
            addBlock(text(kPleaseWait), 13, false, 40, bottomOfLastGlyph(), w - 60);
            // Where the buttons would be: why the window stays open.
            if (m_closeRefused)
                addBlock(text(kMustFinishFirst), 13, false, 20, h - 40, w - 40);
            break;
        case Screen::complete:
            addBlock(formatted(text(kComplete).toRawUTF8(), product.toRawUTF8()), 13, false, 20, 20, w - 40);
            break;
        case Screen::failed:
            addBlock(text(kErrorOccurred) + "\n", 13, false, 105, 20, w - 125);
            dispHowToUpdate(105, 20, language, fontName, false);
            break;
    }

    const bool languageScreen = screen == Screen::language;
    m_langComboBox->setVisible(languageScreen);
    if (languageScreen)
    {
        m_langComboBox->setSelectedId(language + 1, juce::dontSendNotification);
        m_langComboBox->resized();
    }
    m_progressBar->setVisible(screen == Screen::updating);

    m_okButton->setFont(fontName);
    m_cancelButton->setFont(fontName);

    // Which button shows which caption in which slot; a caption id of 0 in
    // both slots hides a button.
    struct Captions
    {
        AlineButton* right;
        int rightCaption;
        AlineButton* left;
        int leftCaption;
    };
    AlineButton* const ok = m_okButton.get();
    AlineButton* const cancel = m_cancelButton.get();
    Captions captions { nullptr, 0, nullptr, 0 };
    switch (screen)
    {
        case Screen::language:     captions = { ok, kOk, cancel, kCancel }; break;
        case Screen::fileError:
        case Screen::complete:
        case Screen::failed:       captions = { cancel, kOk, nullptr, 0 }; break;
        case Screen::noController: captions = { cancel, kClose, nullptr, 0 }; break;
        case Screen::notFound:     captions = { cancel, kClose, ok, kChooseFile }; break;
        case Screen::ready:        captions = { ok, kStart, cancel, kClose }; break;
        case Screen::updating:     break;
    }
    m_rightButton = captions.right;
    m_leftButton = captions.left;

    const int y = getHeight() - 40;
    for (AlineButton* button : { ok, cancel })
    {
        const bool right = button == captions.right;
        const bool left = button == captions.left;
        button->setVisible(right || left);
        if (right || left)
        {
            button->setButtonText(text(right ? captions.rightCaption : captions.leftCaption));
            button->setBounds(right ? getWidth() - 120 : getWidth() - 230, y, 100, 20);
        }
    }

    // The mark stays with its button while the screen stays; a new screen
    // starts without one, so Space cannot press what the user has not chosen.
    if (screen != m_laidOutScreen || (m_focusMarked != nullptr && ! m_focusMarked->isVisible()))
        markFocus(nullptr);
    m_laidOutScreen = screen;

    repaint();
}

MainComponent::Screen MainComponent::currentScreen() const
{
    if (m_status == UPDATER_SELECT_LANGUAGE)
        return Screen::language;
    if (m_fileValid == 0)
        return m_fileProblem == FileProblem::notFound ? Screen::notFound : Screen::fileError;
    switch (m_status)
    {
        case UPDATER_NO_DEVICE: return Screen::noController;
        case UPDATER_READY:     return Screen::ready;
        case UPDATER_UPDATING:  return Screen::updating;
        case UPDATER_COMPLETE:  return Screen::complete;
        default:                return Screen::failed;
    }
}

void MainComponent::dispHowToUpdate(float x, float y, int language, const juce::String& fontName, bool withHeading)
{
    const LanguageMetrics& m = metricsFor(language);
    const float width = static_cast<float>(getWidth()) - (x + 15);
    const float h = m.instructionHeight;
    const juce::String product = productName();
    auto lines = [](int count) { return kLinePitch * static_cast<float>(count); };

    if (withHeading)
        addTextBlock(formatted(text(kNotRecognized).toRawUTF8(), product.toRawUTF8()), fontName, 13, true, x, y,
                     width, kLinePitch, 1);
    y += kLinePitch;

    addTextBlock(formatted(text(kStep1).toRawUTF8(), product.toRawUTF8()), fontName, h, false, x, y, width,
                 lines(m.step1Lines), m.step1Lines);
    y += h * static_cast<float>(m.step1Lines) + 3;

    addTextBlock(withButtonNames(kStep2, language, product), fontName, h, false, x, y, width, lines(m.step2Lines),
                 m.step2Lines);
    y += h * static_cast<float>(m.step2Lines) + 3;

    addTextBlock(text(kStep3), fontName, h, false, x, y, width, kLinePitch, 1);
}

void MainComponent::dispHowToStart(float x, float y, int language, const juce::String& fontName)
{
    const LanguageMetrics& m = metricsFor(language);
    addTextBlock(withButtonNames(kStartInstruction, language, productName()), fontName, m.instructionHeight, false, x, y,
                 static_cast<float>(getWidth()) - (x + 20), kLinePitch * static_cast<float>(m.startLines),
                 m.startLines);
}

// ---------------------------------------------------------------- update file

void MainComponent::checkUpdateFile()
{
    // A file that cannot be opened is told apart from one that fails the
    // check. Only a regular file is opened: a pipe would wait for a writer.
    const juce::File file = m_environment.chosenUpdateFile();
    std::error_code error;
    const bool readable = std::filesystem::is_regular_file(file.getFullPathName().toStdString(), error)
                       && juce::FileInputStream(file).openedOk();
    int version = -1;
    const int result = readable ? checkUPD(UpdateFile::kFileName, UpdateFile::kModelTag, &version) : 0;
    if (version > 0 && result > 0)
    {
        m_fileValid = 1;
        m_fileVersion = version;
        m_totalDataLength = result;
        m_fileProblem = FileProblem::none;
    }
    else
    {
        m_fileValid = 0;
        m_fileVersion = -1;
        m_totalDataLength = 0;
        m_fileProblem = readable ? FileProblem::damaged : FileProblem::notFound;
    }
}

bool MainComponent::takeUpdateFile(const juce::File& file)
{
    // The controller may hold part of the firmware already; what is on the
    // screen must stay the file it was sent.
    if (m_transferStarted || transferring() || m_status >= UPDATER_UPDATING)
        return false;

    const int wasValid = m_fileValid;
    m_environment.updateFile = file;
    checkUpdateFile();

    if (m_fileValid != wasValid)
    {
        // The link looks for the controller only while the file is valid, as
        // at start-up. Whatever the old link posted is news of the old link.
        {
            const juce::ScopedLock lock(m_statusLock);
            m_pendingStatus = -1;
        }
        m_deviceVersion = -1;
        m_hidCtrl->initialize(this, m_fileValid);
    }

    if (m_status != UPDATER_SELECT_LANGUAGE && m_fileValid == 1)
        showControllerState();
    else
        updateCtrl();
    return true;
}

int MainComponent::checkUPD(const juce::String& name, const char* tag, int* version)
{
    if (version != nullptr)
        *version = -1;

    const juce::File file = m_environment.updateFile != juce::File() ? m_environment.updateFile
                                                                     : m_environment.updateFolder.getChildFile(name);
    juce::FileInputStream stream(file);
    if (! stream.openedOk())
        return 0;
    const juce::int64 size = stream.getTotalLength();
    if (size < 0 || size > static_cast<juce::int64>(INT_MAX) + UpdateFile::kOverhead)
        return 0;

    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[static_cast<size_t>(size) + 1]);
    if (bytes == nullptr)
        return 0;
    for (juce::int64 done = 0; done < size;)
    {
        const int chunk = static_cast<int>(juce::jmin<juce::int64>(size - done, 1 << 30));
        const int got = stream.read(bytes.get() + done, chunk);
        if (got <= 0)
            return 0;
        done += got;
    }

    const UpdateFile::Result result = UpdateFile::check(bytes.get(), static_cast<size_t>(size), tag);
    if (version != nullptr && result.version != -1)
        *version = result.version;
    for (int i = 0; i < UpdateFile::kBlockCount; ++i)
    {
        m_blockEnabled[i] = result.blocks[i].enabled;
        m_blockLengths[i] = result.blocks[i].length;
        m_blockChecksums[i] = result.blocks[i].computedChecksum;
    }
    return result.accepted() ? static_cast<int>(result.totalDataLength) : 0;
}

unsigned short MainComponent::calcCRC(const unsigned char* data, int length)
{
    return length > 0 ? UpdateFile::crc16(data, static_cast<size_t>(length)) : 0;
}

int MainComponent::ConvertAsciiToHex(const unsigned char* digits, int count)
{
    return UpdateFile::asciiHexToInt(digits, count);
}

// ---------------------------------------------------------------- status machine

void MainComponent::updateSequence(int status)
{
    if (m_status != UPDATER_SELECT_LANGUAGE && m_fileValid == 0)
        return;
    if (m_status == UPDATER_COMPLETE || m_status == UPDATER_FAILED)
        return;
    m_status = status;
    updateCtrl();
}

void MainComponent::setUpdateStatus(UpdaterStatus_t status)
{
    const juce::ScopedLock lock(m_statusLock);
    m_pendingStatus = status;
    triggerAsyncUpdate();
}

void MainComponent::setUpdateStatus(bool success) { setUpdateStatus(success ? UPDATER_COMPLETE : UPDATER_FAILED); }

void MainComponent::setProgress(double progress)
{
    if (m_environment.progressWritten)
        m_environment.progressWritten(progress);
    m_threadProgress.store(progress);
    triggerAsyncUpdate();
}

void MainComponent::handleAsyncUpdate()
{
    if (m_transferStarted && m_progress != m_threadProgress.load())
    {
        m_progress = m_threadProgress.load();
        m_progressBar->repaint();
    }

    if (m_status <= UPDATER_SELECT_LANGUAGE)
        return;

    const juce::ScopedLock lock(m_statusLock);
    if (m_pendingStatus != -1)
        updateSequence(m_pendingStatus);
    m_pendingStatus = -1;
}

bool MainComponent::transferring() const
{
    // The thread may have posted UPDATER_UPDATING without it being applied
    // yet, or have ended with its final status not yet applied: either way an
    // event belongs to the transfer, not to the screen.
    return m_transferActive.load() || m_status == UPDATER_UPDATING;
}

void MainComponent::buttonClicked(juce::Button* button)
{
    if (button == m_okButton.get())
    {
        if (m_status == UPDATER_SELECT_LANGUAGE)
        {
            // No file named and none beside the program: the user picks one.
            if (m_environment.updateFile == juce::File() && m_fileProblem == FileProblem::notFound)
                chooseUpdateFile();
            else
                showControllerState();
        }
        else if (currentScreen() == Screen::notFound)
            chooseUpdateFile();
        else if (m_status == UPDATER_READY && m_fileValid == 1)
        {
            // One transfer per run: a second click before the screen changes
            // must not start the controller's update again.
            if (m_transferStarted)
                return;
            m_transferStarted = true;
            {
                const std::lock_guard<std::mutex> lock(m_rxLock);
                m_answerArrived = false;
                m_wokenWithoutAnswer = false;
                m_controllerChanged = false;
            }
            m_responseEvent.reset();
            m_transferActive.store(true);
            const bool started = m_environment.startUpdateThread ? m_environment.startUpdateThread(*this)
                                                                 : startThread();
            if (! started)
            {
                // Nothing was sent; without this the screen would stay on
                // Start for good and ignore the controller.
                m_transferActive.store(false);
                m_transferStarted = false;
                updateSequence(UPDATER_FAILED);
            }
        }
        else
            quitSequence();
    }
    else if (button == m_cancelButton.get())
        quitSequence();
}

// ---------------------------------------------------------------- keyboard

std::vector<AlineButton*> MainComponent::shownButtons() const
{
    std::vector<AlineButton*> buttons;
    for (AlineButton* button : { m_leftButton, m_rightButton })
        if (button != nullptr && button->isVisible())
            buttons.push_back(button);
    return buttons;
}

void MainComponent::markFocus(AlineButton* button)
{
    m_focusMarked = button;
    m_okButton->setFocusMark(button == m_okButton.get());
    m_cancelButton->setFocusMark(button == m_cancelButton.get());
}

void MainComponent::pressButton(AlineButton* button)
{
    // At once, on the screen the user sees: a click queued behind a status
    // change would reach the button on the next screen.
    if (button != nullptr && button->isVisible())
        buttonClicked(button);
}

bool MainComponent::keyPressed(const juce::KeyPress& key)
{
    if (transferring())
        return true;

    const int code = key.getKeyCode();
    const bool action = code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey
                     || code == juce::KeyPress::spaceKey;
    if (action)
    {
        if (code == m_heldKey)
            return true;
        m_heldKey = code;
    }

    if (code == juce::KeyPress::returnKey)
        pressButton(m_rightButton);
    else if (code == juce::KeyPress::escapeKey)
        pressButton(m_leftButton == m_cancelButton.get() ? m_leftButton : nullptr);
    else if (code == juce::KeyPress::spaceKey)
        pressButton(m_focusMarked);
    else if (code == juce::KeyPress::tabKey)
    {
        const std::vector<AlineButton*> buttons = shownButtons();
        if (! buttons.empty())
        {
            const auto count = static_cast<int>(buttons.size());
            const auto at = std::find(buttons.begin(), buttons.end(), m_focusMarked);
            const bool backwards = key.getModifiers().isShiftDown();
            int next = 0;
            if (at == buttons.end())
                next = backwards ? count - 1 : 0;
            else
                next = (static_cast<int>(at - buttons.begin()) + (backwards ? count - 1 : 1)) % count;
            markFocus(buttons[static_cast<std::size_t>(next)]);
        }
    }
    else if ((code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) && currentScreen() == Screen::language)
    {
        const int index = m_langComboBox->getSelectedItemIndex();
        const int next = juce::jlimit(0, m_langComboBox->getNumItems() - 1,
                                      index + (code == juce::KeyPress::upKey ? -1 : 1));
        if (next != index)
        {
            m_langComboBox->setSelectedItemIndex(next, juce::dontSendNotification);
            comboBoxChanged(m_langComboBox.get());
        }
    }
    else
        return false;
    return true;
}

void MainComponent::parentHierarchyChanged()
{
    juce::Component* const window = getTopLevelComponent();
    if (window == m_keyWindow.getComponent())
        return;
    if (auto* old = m_keyWindow.getComponent())
        old->removeKeyListener(&m_windowKeys);
    m_keyWindow = window != this ? window : nullptr;
    if (auto* now = m_keyWindow.getComponent())
        now->addKeyListener(&m_windowKeys);
}

bool MainComponent::keyStateChanged(bool isKeyDown)
{
    if (! isKeyDown)
        m_heldKey = 0;
    return false;
}

// ---------------------------------------------------------------- dropped files

bool MainComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    return files.size() == 1 && juce::File::isAbsolutePath(files[0]) && ! m_transferStarted && ! transferring()
        && m_status < UPDATER_UPDATING;
}

void MainComponent::fileDragEnter(const juce::StringArray& files, int, int)
{
    m_dropMarked = isInterestedInFileDrag(files);
    repaint();
}

void MainComponent::fileDragExit(const juce::StringArray&)
{
    m_dropMarked = false;
    repaint();
}

void MainComponent::filesDropped(const juce::StringArray& files, int, int)
{
    m_dropMarked = false;
    repaint();
    // Asked again: the screen may have changed since the drag began.
    if (isInterestedInFileDrag(files))
        takeUpdateFile(juce::File(files[0]));
}

// ---------------------------------------------------------------- file chooser

void MainComponent::chooseUpdateFile()
{
    if (m_choosingFile)
        return;
    m_choosingFile = true;

    const juce::Component::SafePointer<MainComponent> self(this);
    Environment::FileChosen done = [self](const juce::File& file) {
        if (auto* component = self.getComponent())
            component->fileChosen(file);
    };
    const juce::String title = text(kChooserTitle);
    const juce::File folder = downloadFolder();
    const juce::String pattern = "*.upd";
    if (m_environment.chooseFile)
    {
        m_environment.chooseFile(title, folder, pattern, std::move(done));
        return;
    }

    // The desktop's own dialog where one is installed (zenity, kdialog), else
    // the toolkit's; either stays above this always-on-top window.
    m_fileChooser = std::make_unique<juce::FileChooser>(title, folder, pattern, true);
    m_fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [done](const juce::FileChooser& chooser) { done(chooser.getResult()); });
}

void MainComponent::fileChosen(const juce::File& file)
{
    if (! m_choosingFile)
        return;
    m_choosingFile = false;
    if (file != juce::File())
        takeUpdateFile(file);
    // The language was confirmed with the "OK" that opened the chooser.
    if (m_status == UPDATER_SELECT_LANGUAGE)
        showControllerState();
}

void MainComponent::showControllerState()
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

void MainComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box != m_langComboBox.get())
        return;
    auto* loader = TxtLoader::getInstance();
    const int language = box->getSelectedId() - 1;
    if (language >= 0 && language < kLanguageCount && static_cast<unsigned>(language) != loader->getLocale())
        loader->setLocale(static_cast<unsigned>(language));
    updateCtrl();
}

void MainComponent::matchingCallBack()
{
    m_deviceVersion = m_hidCtrl->getVersion();
    if (! transferring())
        setUpdateStatus(UPDATER_READY);
    else
        deviceChanged();
}

void MainComponent::removalCallBack()
{
    m_deviceVersion = -1;
    if (! transferring())
        setUpdateStatus(UPDATER_NO_DEVICE);
    else
        deviceChanged();
}

void MainComponent::inputCallBack()
{
    const unsigned char* data = m_hidCtrl->getData();
    const int length = juce::jmin(m_hidCtrl->getLength(), static_cast<int>(sizeof(m_rxBuffer)));
    if (data == nullptr || length <= 0)
        return;
    const bool answer = transferring();
    {
        const std::lock_guard<std::mutex> lock(m_rxLock);
        std::memcpy(m_rxBuffer, data, static_cast<size_t>(length));
        m_answerArrived = m_answerArrived || answer;
    }
    if (answer)
        m_responseEvent.signal();
}

void MainComponent::wakeWithoutAnswer()
{
    {
        const std::lock_guard<std::mutex> lock(m_rxLock);
        std::memset(m_rxBuffer, 0, sizeof(m_rxBuffer));
        m_wokenWithoutAnswer = true;
    }
    m_responseEvent.signal();
}

void MainComponent::deviceChanged()
{
    {
        const std::lock_guard<std::mutex> lock(m_rxLock);
        m_controllerChanged = true;
    }
    wakeWithoutAnswer();
}

void MainComponent::endUpdateThread()
{
    wakeWithoutAnswer();
    stopThread(-1);
}

bool MainComponent::closeRequested()
{
    // From Start until the outcome is on screen the controller is being
    // written: quitting now would leave it half-written.
    const bool writing = (m_transferStarted || m_status == UPDATER_UPDATING) && m_status != UPDATER_COMPLETE
                      && m_status != UPDATER_FAILED;
    if (! writing)
        return true;
    if (! m_closeRefused)
    {
        m_closeRefused = true;
        updateCtrl();
    }
    return false;
}

void MainComponent::showProblemIfChanged()
{
    if (currentScreen() == Screen::noController && m_hidCtrl->getProblem() != m_shownProblem)
        updateCtrl();
}

void MainComponent::quitSequence()
{
    endUpdateThread();
    if (m_environment.requestQuit)
        m_environment.requestQuit();
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// ---------------------------------------------------------------- update thread

bool MainComponent::sendAndWait(const unsigned char* report, int timeoutMs, unsigned char& code,
                                unsigned char& percent)
{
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
            return false;
        }
        // A controller plugged in since the transfer began never took its
        // block table: it hears nothing. A report that was not sent, or whose
        // write failed, can have no answer to wait for: the step fails now,
        // so a pulled cable reaches the failure screen at once.
        if (m_controllerChanged || ! m_hidCtrl->setData(report, kReportSize))
            return false;
    }

    // The event only says that something happened; the flags say what. A
    // removal, an arrival or a quit since the last step fails this one, also
    // when an answer came as well. A signal whose news an earlier step took
    // already does not end the wait.
    const std::uint32_t start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock(m_rxLock);
            if (m_wokenWithoutAnswer)
            {
                m_wokenWithoutAnswer = false;
                m_answerArrived = false;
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
        if (elapsed >= timeoutMs || ! m_responseEvent.wait(timeoutMs - elapsed))
            return false;
    }
}

bool MainComponent::readBlock(std::int64_t offset, std::uint32_t length, unsigned char* destination) const
{
    juce::FileInputStream stream(m_environment.chosenUpdateFile());
    if (! stream.openedOk() || ! stream.setPosition(offset))
        return false;
    std::uint32_t done = 0;
    while (done < length)
    {
        const int chunk = static_cast<int>(juce::jmin<std::uint32_t>(length - done, 1u << 30));
        const int got = stream.read(destination + done, chunk);
        if (got <= 0)
            return false;
        done += static_cast<std::uint32_t>(got);
    }
    return true;
}

std::int64_t MainComponent::blockDataOffset(int block) const
{
    std::int64_t offset = UpdateFile::kFileHeaderSize + UpdateFile::kBlockHeaderSize;
    for (int i = 0; i < block; ++i)
        offset += static_cast<std::int64_t>(m_blockLengths[i]) + UpdateFile::kBlockHeaderSize
                + UpdateFile::kChecksumSize;
    return offset;
}

// Whether the file still holds every flagged block with the checksum it was
// accepted with, read piece by piece, each byte once.
bool MainComponent::flaggedBlocksUnchanged() const
{
    juce::FileInputStream stream(m_environment.chosenUpdateFile());
    if (! stream.openedOk())
        return false;
    std::vector<std::uint8_t> piece(64 * 1024);
    for (int i = 0; i < UpdateFile::kBlockCount; ++i)
    {
        if (! m_blockEnabled[i])
            continue;
        if (m_environment.readingBlock)
            m_environment.readingBlock(i + 1);
        if (! stream.setPosition(blockDataOffset(i)))
            return false;
        std::uint16_t crc = 0;
        for (std::uint32_t left = m_blockLengths[i]; left > 0;)
        {
            const int got = stream.read(piece.data(), static_cast<int>(juce::jmin<std::uint32_t>(left, piece.size())));
            if (got <= 0)
                return false;
            crc = UpdateFile::crc16Table(crc, piece.data(), static_cast<std::size_t>(got));
            left -= static_cast<std::uint32_t>(got);
        }
        if (crc != m_blockChecksums[i])
            return false;
    }
    return true;
}

void MainComponent::run()
{
    setUpdateStatus(UPDATER_UPDATING);
    setProgress(0.0);

    bool success = false;
    // A file that changed since start-up is caught before the controller is
    // told to expect an update: nothing at all is sent then.
    if (m_totalDataLength != 0 && flaggedBlocksUnchanged())
    {
        unsigned char report[kReportSize] {};
        report[0] = kBlockTable;
        report[1] = 0x00;
        report[2] = static_cast<unsigned char>((m_fileVersion & 0xFF0) >> 4);
        report[3] = static_cast<unsigned char>((m_fileVersion & 0x0F) << 4);
        for (int k = 0; k < 3; ++k)
            report[4 + k] = static_cast<unsigned char>((static_cast<std::uint32_t>(m_totalDataLength) >> (8 * k)) & 0xFF);
        for (int i = 0; i < UpdateFile::kBlockCount; ++i)
        {
            unsigned char* entry = report + 7 + 6 * i;
            entry[0] = static_cast<unsigned char>(((i + 1) & 0x7F) | (m_blockEnabled[i] ? 0x80 : 0x00));
            for (int k = 0; k < 3; ++k)
                entry[1 + k] = static_cast<unsigned char>((m_blockLengths[i] >> (8 * k)) & 0xFF);
            entry[4] = static_cast<unsigned char>(m_blockChecksums[i] & 0xFF);
            entry[5] = static_cast<unsigned char>(m_blockChecksums[i] >> 8);
        }

        // A machine that sleeps or shuts down now resets the controller
        // half-written: that is held off until the finish phase has ended.
        const std::shared_ptr<void> awake = m_environment.keepAwake ? m_environment.keepAwake() : keepSystemAwake();
        unsigned char code = 0, percent = 0;
        if (sendAndWait(report, m_environment.limits.replyMs, code, percent) && code == kBlockTableAccepted)
            success = finishTransfer(transferBlocks());
    }

    setUpdateStatus(success);
    m_transferActive.store(false);
}

bool MainComponent::transferBlocks()
{
    for (int i = 0; i < UpdateFile::kBlockCount; ++i)
    {
        const std::uint32_t length = m_blockLengths[i];
        const auto blockNumber = static_cast<unsigned char>(i + 1);
        if (! m_blockEnabled[i])
            continue;

        // Only bytes that still have the checksum the file was accepted with
        // are ever sent: a file changed or cut short during the transfer ends
        // it instead.
        if (m_environment.readingBlock)
            m_environment.readingBlock(blockNumber);
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[static_cast<size_t>(length) + 1]);
        if (block == nullptr || ! readBlock(blockDataOffset(i), length, block.get())
            || UpdateFile::crc16(block.get(), length) != m_blockChecksums[i])
            return false;

        unsigned char report[kReportSize] {};
        report[0] = kBlockStart;
        report[1] = blockNumber;
        unsigned char code = 0, percent = 0;
        if (! sendAndWait(report, m_environment.limits.replyMs, code, percent))
            return false;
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
            std::memcpy(report + 2, block.get() + start, count);
            if (! sendAndWait(report, m_environment.limits.dataReplyMs, code, percent))
                return false;
            const bool last = j == messages - 1;
            const bool accepted = last ? (code == kBlockDone || code == kBlockDoneAlt) : code == kSendData;
            if (! accepted)
                return false;
            m_deviceProgress = percent;
        }
    }
    return true;
}

bool MainComponent::finishTransfer(bool success)
{
    unsigned char report[kReportSize] {};
    report[0] = kFinish;
    for (;;)
    {
        unsigned char code = 0, percent = 0;
        if (! sendAndWait(report, m_environment.limits.replyMs, code, percent))
            return false;
        if (code != kFinishDone && code != kFinishBusy)
            return false;
        setProgress(percent / 100.0);
        wait(m_environment.limits.finishPauseMs);
        if (code == kFinishDone)
            return success;
    }
}
