/*
 * Shows the updater's one window as a series of screens and turns the user's actions into calls on
 * the engine. The screen is derived afresh from the engine's status and the file's validity, not
 * stored as a state of its own. Engine changes, resizing, a language choice and a refused close
 * all lead to the same layout method, which rebuilds the text, places the widgets and asks for a
 * repaint. Painting then only draws the glyphs prepared there and reports the screen as seen,
 * which lets fresh key presses act. The layout reads the engine, the text tables and the widgets,
 * so all of them have to exist before the component gets its first size.
 */
#include "MainComponent.h"

#include "AlineButton.h"
#include "CustomLookAndFeel.h"
#include "Fonts.h"
#include "HeldKeys.h"
#include "Loader.h"
#include "ScreenTexts.h"
#include "TransportNotices.h"
#include "UpdateFileChooser.h"

#include <vector>

using namespace screen;

MainComponent::MainComponent()
    : MainComponent(Environment {})
{
}

// Takes the environment apart: the hooks used here are moved out and the rest goes to the engine.
// Members initialise in the order the class declares them, so m_heldKeys must stay declared before
// m_freshKeys: its test reads isKeyHeld, which the other initialiser moves away. HeldKeys is made
// only when no isKeyHeld was given, and only then does the fallback lambda use it.
MainComponent::MainComponent(Environment environment)
    : m_chooseFile(std::move(environment.chooseFile)),
      m_heldKeys(environment.isKeyHeld ? nullptr : std::make_unique<HeldKeys>()),
      m_freshKeys({ juce::KeyPress::returnKey, juce::KeyPress::escapeKey, juce::KeyPress::spaceKey },
                  environment.isKeyHeld ? std::move(environment.isKeyHeld)
                                        : FreshKeys::IsHeld([this](int key) { return m_heldKeys->isHeld(key); })),
      m_localSession(environment.localSession ? std::move(environment.localSession) : localSession),
      m_chooser(std::make_unique<UpdateFileChooser>(*this, std::move(environment.keepAbove)))
{
    // The texts are needed from the language list below onwards.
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
    // Item ids are the language index plus one, because the combo box keeps id 0 for "nothing
    // selected": language 3 gets id 4. A disabled language leaves a gap in the ids, so an id is
    // not a position in the list.
    for (unsigned i = 0; i < kLanguageCount; ++i)
        if (loader->isLocale(i))
            m_langComboBox->addItem(loader->getLang(i), static_cast<int>(i) + 1);
    // No notification may go out here: comboBoxChanged runs updateCtrl, which needs the engine,
    // and that is made further down.
    m_langComboBox->setSelectedId(static_cast<int>(loader->getLocale()) + 1, juce::dontSendNotification);

    m_progressLookAndFeel = std::make_unique<ProgressLookAndFeel>();
    m_progressBar = std::make_unique<juce::ProgressBar>(m_progress);
    addAndMakeVisible(m_progressBar.get());
    m_progressBar->setLookAndFeel(m_progressLookAndFeel.get());
    m_progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF3D3D3D));
    m_progressBar->setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xFF080808));

    // A named variable because setStyle takes its argument by non-const reference, which a
    // constant cannot bind to.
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
            // There is no peer until the component is in a window on the desktop; the empty text
            // then stands for no parent.
            if (peer == nullptr)
                return std::string();
            const auto id = reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle());
            // The window's id in hexadecimal without leading zeros: 0x3a00007 becomes
            // "x11:3a00007".
            return ("x11:" + juce::String::toHexString(static_cast<juce::int64>(id))).toStdString();
        };

    // Checks the update file and opens the link to the controller.
    m_engine = std::make_unique<UpdateEngine>(std::move(environment), this);
    m_problemWatch.startTimer(kProblemWatchMs);

    // Has to come last. The change of size calls resized and through it updateCtrl, which uses the
    // engine, both loaders' setup and every widget made above.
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
    m_chooser.reset();

    // The widgets go before the looks they were given: setLookAndFeel takes no ownership, so a
    // look released first would leave its widget pointing at a dead object.
    m_langComboBox.reset();
    m_progressBar.reset();
    m_okButton.reset();
    m_cancelButton.reset();
    m_langLookAndFeel.reset();
    m_progressLookAndFeel.reset();

    ImageLoader::releaseInstance();
    TxtLoader::releaseInstance();
    // Null brings back the toolkit's own default, and this must happen before the look is
    // destroyed. If another look has been made the default since, it is left in place.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == m_fontLookAndFeel.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    m_fontLookAndFeel.reset();
}

// ---------------------------------------------------------------- painting

bool MainComponent::isIconShown() const
{
    // These are the screens whose text starts at x 105, to the right of the icon, which covers x
    // 20 to 84. A new screen with an icon needs both this test and that text position.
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
    // At 420 by 170 this is x 20, y 75, 380 wide and 20 high. The language box and the progress
    // bar can share it because they are shown on different screens.
    const juce::Rectangle<int> widgetRow(20, (h - 20) / 2, w - 40, 20);

    updateCtrl();

    // updateCtrl has placed the buttons in their slots.
    m_langComboBox->setBounds(widgetRow);
    m_progressBar->setBounds(widgetRow);
}

// The file-valid number serves as an offset into the texts: 0 reads id 1 and 1 reads id 2. Moving
// those texts in the tables would change the product name.
juce::String MainComponent::productName() const { return text(1 + m_engine->getFileValid()); }

void MainComponent::addTextBlock(const juce::String& blockText, const juce::String& fontName, float height,
                                 bool bold, float x, float y, float width, float boxHeight, int maxLines)
{
    const juce::Font font(fontName, height, bold ? juce::Font::bold : juce::Font::plain);
    // Taken before the text is added, so the block is recorded with the half-open range of its
    // glyphs, from this index up to the count afterwards.
    const int firstGlyph = m_textGlyphs.getNumGlyphs();
    m_textGlyphs.addFittedText(font, blockText, x, y, width, boxHeight, juce::Justification::topLeft, maxLines,
                               kMinimumHorizontalScale);
    m_textBlocks.push_back({ blockText, font, { x, y, width, boxHeight }, maxLines, firstGlyph,
                             m_textGlyphs.getNumGlyphs() });
}

// Gives the y at which the next block can start, or 0 when nothing has been laid out yet. It
// depends on the last text added, so blocks that use it have to be added from top to bottom.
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
        // With h 170 and y 20 there are 150 pixels left, which allows 11 lines; the fraction is
        // dropped.
        addTextBlock(blockText, fontName, height, bold, x, y, width, h - y, static_cast<int>((h - y) / 13.0f));
    };

    // Set before any text is added, because the glyphs are chosen while the text is laid out, not
    // when it is drawn.
    juce::Font::setFallbackFontName(fontName);
    // There is no parent yet during the constructor's setSize. Later layouts rename it, so the
    // title follows the language.
    if (auto* parent = getParentComponent())
        parent->setName(text(kTitle));

    // Both are cleared together: the blocks hold indices into the glyphs and would point at the
    // wrong ones otherwise.
    m_textGlyphs.clear();
    m_textBlocks.clear();

    const juce::String product = productName();
    const Screen screen = currentScreen();
    switch (screen)
    {
        case Screen::language:
            // The line breaks belong to the block so that bottomOfLastGlyph, read for the next
            // one, lies below the heading's own line.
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
            // The path is broken with the same font and width as the block that shows it, 295
            // pixels at a width of 420, so the two must change together.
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
            // Any other problem gives 0, which leaves the instructions alone on the screen.
            const int reason = m_shownProblem == HidOpenProblem::permissionDenied ? noPermissionText(m_localSession())
                             : m_shownProblem == HidOpenProblem::inUse            ? kInUse
                                                                                  : 0;
            if (reason != 0)
            {
                // At least 3 pixels below the instructions, and no higher than 128 in a height of
                // 170. The width of w - 145 ends the text at x 295, just short of the button at x
                // 300.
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
            // Both texts are used as formats with two numbers, the whole part first and then the
            // hundredths, so each translation has to take them in that order.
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
            // Without its heading the method still skips the heading's line, and the error text
            // added above at the same y stands in that place.
            dispHowToUpdate(105, 20, language, fontName, false);
            break;
    }

    const bool languageScreen = screen == Screen::language;
    m_langComboBox->setVisible(languageScreen);
    if (languageScreen)
    {
        // A notification would call comboBoxChanged, which runs this method again.
        m_langComboBox->setSelectedId(language + 1, juce::dontSendNotification);
        // Called although the bounds stay the same: it makes the look place the box's label again
        // and set its font, which may have changed with the language.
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
        // The cancel button carries the OK caption here, because a click on it runs quitSequence
        // whatever its caption says.
        case Screen::fileError:
        case Screen::complete:
        case Screen::failed:       captions = { cancel, kOk, nullptr, 0 }; break;
        case Screen::noController: captions = { cancel, kClose, nullptr, 0 }; break;
        case Screen::notFound:     captions = { cancel, kClose, ok, kChooseFile }; break;
        case Screen::ready:        captions = { ok, kStart, cancel, kClose }; break;
        // No button at all: both pointers stay null, so the loop below hides both, in keeping with
        // closeRequested, which refuses to close during the transfer.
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
            // At 420 by 170 the right slot starts at x 300 and the left one at x 190, both at y
            // 130, with 10 pixels between them.
            button->setBounds(right ? getWidth() - 120 : getWidth() - 230, y, 100, 20);
        }
    }

    // The mark stays with its button while the screen stays; a new screen
    // starts without one, so Space cannot press what the user has not chosen.
    if (screen != m_laidOutScreen || (m_focusMarked != nullptr && ! m_focusMarked->isVisible()))
        markFocus(nullptr);
    // Only a different screen makes held keys stale. A new layout of the same one, after a
    // language change for instance, leaves them as they are. The repaint below leads to
    // screenShown, which lets keys act again.
    if (screen != m_laidOutScreen)
        m_freshKeys.screenChanged();
    // Stored only after the comparisons above, which need the screen laid out before this one.
    m_laidOutScreen = screen;

    repaint();
}

MainComponent::Screen MainComponent::currentScreen() const
{
    const int status = m_engine->getStatus();
    if (status == UPDATER_SELECT_LANGUAGE)
        return Screen::language;
    // An unusable file outranks the controller's state: with status UPDATER_NO_DEVICE and a
    // file-valid number of 0 the file's screen is shown, not the controller's.
    if (m_engine->getFileValid() == 0)
        return m_engine->getFileProblem() == FileProblem::notFound ? Screen::notFound : Screen::fileError;
    switch (status)
    {
        case UPDATER_NO_DEVICE: return Screen::noController;
        case UPDATER_READY:     return Screen::ready;
        case UPDATER_UPDATING:  return Screen::updating;
        case UPDATER_COMPLETE:  return Screen::complete;
        // Takes UPDATER_FAILED and also any status not named above.
        default:                return Screen::failed;
    }
}

// Stacks the heading and the three steps from y downwards. Each step starts where the one before
// ends by the language's own line counts, so a translation that needs more lines needs its metrics
// changed too.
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
    // The text height times its lines plus a gap of 3: two lines of height 11 move the next step
    // down by 25.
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

// Decides by the engine's state and the button's identity, since captions change with screen and
// language. The cancel button ends the program's sequence on every screen that shows it.
void MainComponent::buttonClicked(juce::Button* button)
{
    UpdateEngine& engine = *m_engine;
    if (button == m_okButton.get())
    {
        // Derived anew instead of read from m_laidOutScreen, so a click acts on what the engine
        // says now.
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

// The call does not say what changed, so the whole screen is worked out again from the engine's
// getters.
void MainComponent::engineChanged() { updateCtrl(); }

void MainComponent::progressChanged(double progress)
{
    // Storing the value hands it over: the progress bar was built on a reference to m_progress and
    // reads it there.
    m_progress = progress;
    m_progressBar->repaint();
}

void MainComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box != m_langComboBox.get())
        return;
    auto* loader = TxtLoader::getInstance();
    // Undoes the plus one of the item ids. With nothing selected the id is 0 and the result -1,
    // which the range test below turns away.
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
    // The first refusal sets the flag and lays the screen out once with the explanation; further
    // attempts are refused without another layout.
    if (! m_closeRefused)
    {
        m_closeRefused = true;
        updateCtrl();
    }
    return false;
}

void MainComponent::showProblemIfChanged()
{
    // Compares with the problem saved when this screen was last laid out, so repeated calls cost
    // no layout while the reason stays the same. Other screens do not show the reason and are left
    // alone.
    if (currentScreen() == Screen::noController && m_engine->getControllerProblem() != m_shownProblem)
        updateCtrl();
}
