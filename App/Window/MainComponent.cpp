#include "MainComponent.h"

#include "AlineButton.h"
#include "CustomLookAndFeel.h"
#include "DialogFocus.h"
#include "DialogProgram.h"
#include "Fonts.h"
#include "HeldKeys.h"
#include "Loader.h"
#include "PortalFileChooser.h"
#include "UserFolders.h"
#include "WindowStacking.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// The engine's statuses, as the screens follow them.
constexpr auto UPDATER_SELECT_LANGUAGE = UpdateEngine::UPDATER_SELECT_LANGUAGE;
constexpr auto UPDATER_NO_DEVICE = UpdateEngine::UPDATER_NO_DEVICE;
constexpr auto UPDATER_READY = UpdateEngine::UPDATER_READY;
constexpr auto UPDATER_UPDATING = UpdateEngine::UPDATER_UPDATING;
constexpr auto UPDATER_COMPLETE = UpdateEngine::UPDATER_COMPLETE;
constexpr auto UPDATER_FAILED = UpdateEngine::UPDATER_FAILED;

const juce::Colour BackgroundColour { 0xFFEAEAEA };
// The blue of a pressed button, around the window while a file is dragged over.
const juce::Colour kDropMarkColour { 0xFF529CE7 };

constexpr int kLanguageCount = 12;
constexpr int kRussian = 6;
constexpr int kSimplifiedChinese = 8;
constexpr int kTraditionalChinese = 9;
constexpr int kJapanese = 11;
constexpr float kMinimumHorizontalScale = 0.7f;
constexpr float kLinePitch = 16.0f;

const char* const kFirstButtonName = "SHIFT";
const char* const kSecondButtonName = "SYNC";

// Text ids of the text tables.
enum TextId
{
    kTitle = 3, kOk = 4, kStart = 5, kCancel = 6, kClose = 7, kLanguageHeading = 8, kLanguagePrompt = 9,
    kFileError = 10, kUpdatesVersion = 12, kCurrentVersion = 13, kUpdateVersion = 14, kUpdating = 15,
    kPleaseWait = 16, kComplete = 17, kErrorOccurred = 18, kNotRecognized = 20, kStep1 = 21, kStep2 = 22,
    kStep3 = 23, kStartInstruction = 24, kChooserTitle = 25, kNothingFound = 26, kCannotOpen = 27,
    kChooseFile = 28, kChooseOrDrop = 29, kMustFinishFirst = 30, kNoPermission = 31, kInUse = 32,
    kChooserFilter = 101
};

// How often the no-controller screen looks again why a present controller
// is not taken: the transport retries it about once a second.
constexpr int kProblemWatchMs = 250;

// "*.ext" for every upper- and lower-case spelling of the extension, joined
// by ';' as the file chooser takes its patterns.
juce::String anyCase(const juce::String& extension)
{
    juce::StringArray spellings { "" };
    for (const juce::juce_wchar c : extension)
    {
        juce::StringArray longer;
        for (const juce::String& start : spellings)
        {
            longer.addIfNotAlreadyThere(start + juce::String::charToString(juce::CharacterFunctions::toLowerCase(c)));
            longer.addIfNotAlreadyThere(start + juce::String::charToString(juce::CharacterFunctions::toUpperCase(c)));
        }
        spellings = longer;
    }
    for (juce::String& spelling : spellings)
        spelling = "*." + spelling;
    return spellings.joinIntoString(";");
}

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

MainComponent::MainComponent()
    : MainComponent(Environment {})
{
}

MainComponent::MainComponent(Environment environment)
    : m_chooseFile(std::move(environment.chooseFile)),
      m_keepAbove(std::move(environment.keepAbove)),
      m_heldKeys(environment.isKeyHeld ? nullptr : std::make_unique<HeldKeys>()),
      m_freshKeys({ juce::KeyPress::returnKey, juce::KeyPress::escapeKey, juce::KeyPress::spaceKey },
                  environment.isKeyHeld ? std::move(environment.isKeyHeld)
                                        : FreshKeys::IsHeld([this](int key) { return m_heldKeys->isHeld(key); }))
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

    // The desktop points a user who tries to log out during the transfer at
    // this window.
    if (! environment.parentWindow)
        environment.parentWindow = [this] {
            auto* peer = getPeer();
            if (peer == nullptr)
                return std::string();
            const auto id = reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle());
            return ("x11:" + juce::String::toHexString(static_cast<juce::int64>(id))).toStdString();
        };

    // Checks the update file and opens the link to the controller.
    m_engine = std::make_unique<UpdateEngine>(std::move(environment), this);
    m_problemWatch.startTimer(kProblemWatchMs);

    setSize(420, 170);
}

MainComponent::~MainComponent()
{
    m_problemWatch.stopTimer();
    // The update thread ends before anything it uses is released.
    m_engine.reset();
    if (auto* window = m_keyWindow.getComponent())
        window->removeKeyListener(&m_windowKeys);
    // Closes an open chooser without an answer.
    m_fileChooser.reset();
    m_portalChooser.reset();
    m_dialogProgram.reset();

    m_langComboBox.reset();
    m_progressBar.reset();
    m_okButton.reset();
    m_cancelButton.reset();
    m_langLookAndFeel.reset();
    m_progressLookAndFeel.reset();

    ImageLoader::releaseInstance();
    TxtLoader::releaseInstance();
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == m_fontLookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    m_fontLookAndFeel.reset();
}

// ---------------------------------------------------------------- painting

bool MainComponent::isIconShown() const
{
    const int status = m_engine->getStatus();
    return (status != UPDATER_SELECT_LANGUAGE && m_engine->getFileValid() == 0) || status == UPDATER_NO_DEVICE
        || status == UPDATER_FAILED;
}

void MainComponent::paint(juce::Graphics& g)
{
    // The screen is seen from now on: Start, above all, is pressed only by
    // a key that went down once the versions could be read.
    m_freshKeys.screenShown();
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

juce::String MainComponent::productName() const { return text(1 + m_engine->getFileValid()); }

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
            const juce::File named = m_engine->getNamedUpdateFile();
            const juce::String heading = named == juce::File()
                ? text(kNothingFound)
                : text(kCannotOpen) + "\n" + pathOnLines(named.getFullPathName(), juce::Font(fontName, 13, 0), w - 125);
            addBlock(heading + "\n\n", 13, false, 105, 20, w - 125);
            addBlock(text(kChooseOrDrop), 13, false, 105, bottomOfLastGlyph(), w - 125);
            break;
        }
        case Screen::noController:
        {
            dispHowToUpdate(105, 20, language, fontName, true);
            // Why a controller that is plugged in was not taken, under the
            // instructions and left of the button.
            m_shownProblem = m_engine->getControllerProblem();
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
            const auto device = UpdateFile::versionParts(m_engine->getDeviceVersion());
            const auto file = UpdateFile::versionParts(m_engine->getFileVersion());
            const juce::String versions =
                formatted(text(kCurrentVersion).toRawUTF8(), device.whole, device.hundredths) + "\n"
                + formatted(text(kUpdateVersion).toRawUTF8(), file.whole, file.hundredths);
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
    if (screen != m_laidOutScreen)
        m_freshKeys.screenChanged();
    m_laidOutScreen = screen;

    repaint();
}

MainComponent::Screen MainComponent::currentScreen() const
{
    const int status = m_engine->getStatus();
    if (status == UPDATER_SELECT_LANGUAGE)
        return Screen::language;
    if (m_engine->getFileValid() == 0)
        return m_engine->getFileProblem() == FileProblem::notFound ? Screen::notFound : Screen::fileError;
    switch (status)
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

void MainComponent::buttonClicked(juce::Button* button)
{
    UpdateEngine& engine = *m_engine;
    if (button == m_okButton.get())
    {
        const Screen screen = currentScreen();
        if (screen == Screen::language)
        {
            // No file named and none beside the program: the user picks one.
            if (engine.getNamedUpdateFile() == juce::File() && engine.getFileProblem() == FileProblem::notFound)
                chooseUpdateFile();
            else
                engine.showControllerState();
        }
        else if (screen == Screen::notFound)
            chooseUpdateFile();
        else if (engine.getStatus() == UPDATER_READY && engine.getFileValid() == 1)
            engine.start(); // once: a second click before the screen changes does nothing
        else
            engine.quitSequence();
    }
    else if (button == m_cancelButton.get())
        engine.quitSequence();
}

void MainComponent::engineChanged() { updateCtrl(); }

void MainComponent::progressChanged(double progress)
{
    m_progress = progress;
    m_progressBar->repaint();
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
    if (m_engine->phase() == UpdateEngine::Phase::transferring)
        return true;

    const int code = key.getKeyCode();
    if (! m_freshKeys.pressed(code))
        return true;

    // The OK button always carries the forward caption (OK, Start, Choose
    // File...) and the Cancel button the way out (Cancel, Close); a screen
    // with one button shows the Cancel button, whatever its caption.
    AlineButton* const ok = m_okButton->isVisible() ? m_okButton.get() : nullptr;
    AlineButton* const cancel = m_cancelButton->isVisible() ? m_cancelButton.get() : nullptr;
    if (code == juce::KeyPress::returnKey)
        pressButton(ok != nullptr ? ok : cancel);
    else if (code == juce::KeyPress::escapeKey)
        pressButton(cancel);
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
        m_freshKeys.released();
    return false;
}

void MainComponent::windowActiveChanged(bool active) { m_freshKeys.focusChanged(active); }

// ---------------------------------------------------------------- dropped files

bool MainComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    return files.size() == 1 && juce::File::isAbsolutePath(files[0]) && m_engine->phase() == UpdateEngine::Phase::beforeTransfer;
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
        m_engine->takeUpdateFile(juce::File(files[0]));
}

// ---------------------------------------------------------------- file chooser

void MainComponent::chooseUpdateFile()
{
    if (m_choosingFile)
        return;
    m_choosingFile = true;

    const juce::String title = text(kChooserTitle);
    const juce::File folder = downloadFolder();
    // Update files saved under any case of their extension, as the desktop's
    // choosers and the toolkit's match names case-sensitively.
    const juce::String pattern = anyCase("upd");
    if (m_chooseFile)
    {
        lowerWindow();
        const juce::Component::SafePointer<MainComponent> self(this);
        m_chooseFile(title, folder, pattern, [self](const juce::File& file) {
            if (auto* component = self.getComponent())
                component->fileChosen(file);
        });
        return;
    }

    // The portal is tried wherever it would tie its dialog to the window;
    // whether it answers shows when it is asked.
    ChooserSurroundings surroundings;
    surroundings.portalAnswers = true;
    surroundings.currentDesktop = juce::SystemStats::getEnvironmentVariable("XDG_CURRENT_DESKTOP", {}).toStdString();
    surroundings.kdialogInstalled = isOnSearchPath("kdialog");
    surroundings.zenityInstalled = isOnSearchPath("zenity");
    surroundings.wayland = juce::SystemStats::getEnvironmentVariable("XDG_SESSION_TYPE", {}) == "wayland"
                        || juce::SystemStats::getEnvironmentVariable("WAYLAND_DISPLAY", {}).isNotEmpty();
    m_choosers = choosersToTry(surroundings);
    m_chooserTitle = title;
    m_chooserFolder = folder;
    openChooser(0);
}

void MainComponent::openChooser(std::size_t first)
{
    const juce::Component::SafePointer<MainComponent> self(this);
    const auto done = [self](const juce::File& file) {
        if (auto* component = self.getComponent())
            component->fileChosen(file);
    };
    const juce::String filterName = text(kChooserFilter);
    juce::StringArray patterns;
    patterns.addTokens(anyCase("upd"), ";", "");
    juce::ComponentPeer* const peer = getTopLevelComponent()->getPeer();
    const auto xid = peer != nullptr ? reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()) : 0;

    for (std::size_t index = first; index < m_choosers.size(); ++index)
    {
        m_openChooser = m_choosers[index];
        switch (m_openChooser)
        {
            case ChooserKind::portal:
            {
                if (xid == 0)
                    break;
                PortalFileChooser::Request request;
                request.parentWindow = "x11:" + juce::String::toHexString(static_cast<juce::int64>(xid));
                request.title = m_chooserTitle;
                request.filterName = filterName;
                request.patterns = patterns;
                request.folder = m_chooserFolder;
                m_portalChooser = PortalFileChooser::open(
                    request, [self, index, done](PortalFileChooser::Outcome outcome, const juce::File& file) {
                        auto* component = self.getComponent();
                        if (component == nullptr)
                            return;
                        component->m_portalChooser.reset();
                        // Refused before any dialog showed: the next one.
                        if (outcome == PortalFileChooser::Outcome::unavailable)
                            component->openChooser(index + 1);
                        else
                            done(file);
                    });
                if (m_portalChooser != nullptr)
                {
                    m_dialogFocus = std::make_unique<DialogFocus>(peer->getNativeHandle(), -1);
                    return;
                }
                break;
            }
            case ChooserKind::kdialog:
            {
                if (xid == 0)
                    break;
                const DialogCommand command =
                    kdialogCommand(m_chooserTitle, m_chooserFolder, filterName, patterns, static_cast<unsigned long>(xid));
                m_dialogProgram = DialogProgram::start(command.argv, command.environment, done);
                if (m_dialogProgram != nullptr)
                {
                    m_dialogFocus = std::make_unique<DialogFocus>(peer->getNativeHandle(),
                                                                  static_cast<long>(m_dialogProgram->pid()));
                    return;
                }
                break;
            }
            case ChooserKind::toolkit:
            {
                if (xid == 0)
                    break;
                // Its dialog stays on top as long as a window of ours does.
                m_fileChooser = std::make_unique<juce::FileChooser>(m_chooserTitle, m_chooserFolder,
                                                                    patterns.joinIntoString(";"), false);
                m_fileChooser->launchAsync(juce::FileBrowserComponent::openMode
                                               | juce::FileBrowserComponent::canSelectFiles,
                                           [done](const juce::FileChooser& chooser) { done(chooser.getResult()); });
                // Tied to the window, so that the window manager keeps it
                // above a window that is itself kept above others.
                if (auto* dialog = juce::Component::getCurrentlyModalComponent())
                    if (auto* dialogPeer = dialog->getPeer())
                        setTransientFor(dialogPeer->getNativeHandle(), peer->getNativeHandle());
                return;
            }
            case ChooserKind::zenity:
            {
                // It takes no parent: the window must let it come in front.
                lowerWindow();
                const DialogCommand command = zenityCommand(m_chooserTitle, m_chooserFolder, filterName, patterns);
                m_dialogProgram = DialogProgram::start(command.argv, command.environment, done);
                if (m_dialogProgram != nullptr)
                    return;
                break;
            }
        }
    }
    // None opened: as if cancelled.
    juce::MessageManager::callAsync([done] { done(juce::File()); });
}

void MainComponent::lowerWindow()
{
    // The window stays above others; a chooser that is not its child must
    // come in front of it.
    juce::Component* const window = getTopLevelComponent();
    if (window != this && window->isAlwaysOnTop() && m_loweredWindow == nullptr)
    {
        m_loweredWindow = window;
        keepAbove(*window, false);
    }
}

bool MainComponent::raiseChooser()
{
    if (! m_choosingFile)
        return false;
    if (m_fileChooser != nullptr && m_openChooser == ChooserKind::toolkit)
    {
        auto* dialog = juce::Component::getCurrentlyModalComponent();
        if (dialog == nullptr)
            return false;
        dialog->toFront(true);
        return true;
    }
    juce::ComponentPeer* const peer = getTopLevelComponent()->getPeer();
    return activateDialogOf(peer != nullptr ? peer->getNativeHandle() : nullptr,
                            m_dialogProgram != nullptr ? static_cast<long>(m_dialogProgram->pid()) : -1);
}

void MainComponent::keepAbove(juce::Component& window, bool above)
{
    if (m_keepAbove)
        m_keepAbove(window, above);
    else if (auto* peer = window.getPeer())
        setKeptAbove(peer->getNativeHandle(), above);
}

void MainComponent::fileChosen(const juce::File& file)
{
    if (! m_choosingFile)
        return;
    m_choosingFile = false;
    // Both have ended; the toolkit's chooser is still calling back here.
    m_portalChooser.reset();
    m_dialogProgram.reset();
    m_dialogFocus.reset();
    if (auto* window = m_loweredWindow.getComponent())
        keepAbove(*window, true);
    m_loweredWindow = nullptr;
    // The screen comes back from behind the chooser: a key that confirmed
    // the chooser and is still held, repeating, presses nothing here.
    m_freshKeys.screenChanged();
    repaint();
    if (file != juce::File())
        m_engine->takeUpdateFile(file);
    // The language was confirmed with the "OK" that opened the chooser.
    if (m_engine->getStatus() == UPDATER_SELECT_LANGUAGE)
        m_engine->showControllerState();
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

bool MainComponent::closeRequested()
{
    // From Start until the outcome is on screen the controller is being
    // written: quitting now would leave it half-written.
    if (m_engine->phase() != UpdateEngine::Phase::transferring)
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
    if (currentScreen() == Screen::noController && m_engine->getControllerProblem() != m_shownProblem)
        updateCtrl();
}
