#include "MainComponent.h"

#include "AlineButton.h"
#include "ScreenTexts.h"
#include "UpdateFileChooser.h"
#include "UserFolders.h"

using namespace screen;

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
    const juce::Component::SafePointer<MainComponent> self(this);
    const auto chosen = [self](const juce::File& file) {
        if (auto* component = self.getComponent())
            component->fileChosen(file);
    };
    if (m_chooseFile)
    {
        m_chooser->lowerWindow();
        m_chooseFile(title, folder, UpdateFileChooser::patternsForUpdateFiles(), chosen);
        return;
    }
    m_chooser->open(title, folder, text(kChooserFilter), chosen);
}

bool MainComponent::raiseChooser() { return m_choosingFile && m_chooser->raise(); }

void MainComponent::fileChosen(const juce::File& file)
{
    if (! m_choosingFile)
        return;
    m_choosingFile = false;
    // The window is kept above again.
    m_chooser->answered();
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
