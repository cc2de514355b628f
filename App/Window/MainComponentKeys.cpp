#include "MainComponent.h"

#include "AlineButton.h"
#include "HeldKeys.h"
#include "ScreenTexts.h"

#include <algorithm>

using namespace screen;

// The window's keyboard: Return, Escape and Space press the screen's
// buttons (only when freshly pressed), Tab marks them, Up and Down change
// the language.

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
    followFocus();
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
    if (auto* peer = getPeer(); peer != nullptr && m_heldKeys != nullptr)
        m_followsFocus = m_heldKeys->watchFocus(peer->getNativeHandle());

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
    followFocus();
    if (! isKeyDown)
        m_freshKeys.released();
    return false;
}

void MainComponent::followFocus()
{
    if (! m_followsFocus)
        return;
    for (const HeldKeys::FocusChange& change : m_heldKeys->takeFocusChanges())
        m_freshKeys.focusChanged(change.focused, [&change](int key) {
            return std::find(change.keysDown.begin(), change.keysDown.end(), key) != change.keysDown.end();
        });
}

void MainComponent::windowActiveChanged(bool active)
{
    followFocus();
    // Where the display has not said it (or cannot), the toolkit's word
    // stands.
    if (active != m_freshKeys.focused())
        m_freshKeys.focusChanged(active);
}
