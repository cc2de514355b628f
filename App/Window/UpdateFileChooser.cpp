/*
 * Runs one request for a file through a list of choosers until one of them gives a final end.
 * open() stores the request and the choosers to try, openNext() starts the first that will start,
 * and its callback leads to chooserEnded(), which either hands the file to answer() or cleans up
 * and calls openNext() for the rest. Callbacks can come after the object is gone, so they check
 * m_alive first. The window may be lowered on the way; answer() raises it again before it tells
 * the caller.
 */
#include "UpdateFileChooser.h"

#include "DialogFocus.h"
#include "DialogProgram.h"
#include "PortalFileChooser.h"
#include "WindowStacking.h"

namespace
{
// A portal that is unavailable has shown no dialog, so it is kept apart from one that failed. A
// value outside the enumeration counts as failed.
ChooserEnd endOf(PortalFileChooser::Outcome outcome)
{
    switch (outcome)
    {
        case PortalFileChooser::Outcome::chosen: return ChooserEnd::chosen;
        case PortalFileChooser::Outcome::cancelled: return ChooserEnd::cancelled;
        case PortalFileChooser::Outcome::failed: return ChooserEnd::failed;
        case PortalFileChooser::Outcome::unavailable: return ChooserEnd::notShown;
    }
    return ChooserEnd::failed;
}

ChooserEnd endOf(DialogProgram::Outcome outcome)
{
    switch (outcome)
    {
        case DialogProgram::Outcome::chosen: return ChooserEnd::chosen;
        case DialogProgram::Outcome::cancelled: return ChooserEnd::cancelled;
        case DialogProgram::Outcome::failed: return ChooserEnd::failed;
    }
    return ChooserEnd::failed;
}
}

UpdateFileChooser::UpdateFileChooser(juce::Component& window, KeepAbove keepAbove)
    : m_window(window), m_keepAbove(std::move(keepAbove))
{
}

UpdateFileChooser::~UpdateFileChooser()
{
    // Goes first: a chooser that calls back while it is being closed then finds the weak pointer
    // expired and leaves this half-destroyed object alone.
    m_alive.reset();
    m_fileChooser.reset();
    m_portalChooser.reset();
    m_dialogProgram.reset();
}

juce::String UpdateFileChooser::patternsForUpdateFiles()
{
    const juce::String extension = "upd";
    juce::StringArray spellings { "" };
    for (const juce::juce_wchar c : extension)
    {
        juce::StringArray longer;
        for (const juce::String& start : spellings)
        {
            // Each letter doubles the list: 2 spellings after 'u', 4 after 'p', 8 after 'd'. A
            // character without case would give the same text twice, and the second is dropped.
            longer.addIfNotAlreadyThere(start + juce::String::charToString(juce::CharacterFunctions::toLowerCase(c)));
            longer.addIfNotAlreadyThere(start + juce::String::charToString(juce::CharacterFunctions::toUpperCase(c)));
        }
        spellings = longer;
    }
    for (juce::String& spelling : spellings)
        spelling = "*." + spelling;
    return spellings.joinIntoString(";");
}


void UpdateFileChooser::open(const juce::String& title, const juce::File& folder, const juce::String& filterName,
                             Answer answer)
{
    m_answer = std::move(answer);
    // The portal is tried wherever it would tie its dialog to the window;
    // whether it answers shows when it is asked.
    ChooserSurroundings surroundings;
    surroundings.portalAnswers = true;
    surroundings.currentDesktop = juce::SystemStats::getEnvironmentVariable("XDG_CURRENT_DESKTOP", {}).toStdString();
    surroundings.kdialogInstalled = isOnSearchPath("kdialog");
    surroundings.zenityInstalled = isOnSearchPath("zenity");
    surroundings.wayland = juce::SystemStats::getEnvironmentVariable("XDG_SESSION_TYPE", {}) == "wayland"
                        || juce::SystemStats::getEnvironmentVariable("WAYLAND_DISPLAY", {}).isNotEmpty();
    m_turns = ChooserTurns(choosersToTry(surroundings));
    // Kept for the whole request, since openNext() may build another dialog from them after an
    // earlier chooser has failed.
    m_title = title;
    m_folder = folder;
    m_filterName = filterName;
    openNext();
}

void UpdateFileChooser::answer(const juce::File& file)
{
    // The chooser has ended; the toolkit's is still calling back here.
    m_portalChooser.reset();
    m_dialogProgram.reset();
    m_dialogFocus.reset();
    if (auto* window = m_loweredWindow.getComponent())
        keepAbove(*window, true);
    m_loweredWindow = nullptr;
    if (m_answer)
    {
        // The callback is moved out and the member cleared before the call, so that it may call
        // open() again: clearing afterwards would wipe the new request's answer. A second call of
        // answer() finds nothing left to tell.
        const Answer told = std::move(m_answer);
        m_answer = nullptr;
        told(file);
    }
}

void UpdateFileChooser::chooserEnded(ChooserEnd end, const juce::File& file)
{
    // While the turns are not over, the ended chooser's objects go before the next one opens; a
    // lowered window stays lowered until answer().
    if (m_turns.ended(end))
        return answer(file);
    m_portalChooser.reset();
    m_dialogProgram.reset();
    m_dialogFocus.reset();
    openNext();
}

void UpdateFileChooser::openNext()
{
    // Holds m_alive weakly: a strong copy in a callback would keep the flag alive past the
    // destructor and let the call through to a dead object.
    const auto ended = [alive = std::weak_ptr<bool>(m_alive), this](ChooserEnd end, const juce::File& file) {
        if (! alive.expired())
            chooserEnded(end, file);
    };
    const auto programEnded = [ended](DialogProgram::Outcome outcome, const juce::File& file) {
        ended(endOf(outcome), file);
    };
    const juce::String& filterName = m_filterName;
    juce::StringArray patterns;
    patterns.addTokens(patternsForUpdateFiles(), ";", "");
    juce::ComponentPeer* const peer = m_window.getTopLevelComponent()->getPeer();
    // 0 stands for no native window. The choosers that need a parent then skip their turn, while
    // zenity, which takes none, can still open.
    const auto xid = peer != nullptr ? reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()) : 0;

    // next() hands out one chooser per pass. A break below leaves just the switch, so a chooser
    // that did not start gives way to the next; a return means that one is open and its callback
    // will carry on.
    while (const std::optional<ChooserKind> kind = m_turns.next())
    {
        m_openChooser = *kind;
        switch (m_openChooser)
        {
            case ChooserKind::portal:
            {
                if (xid == 0)
                    break;
                PortalFileChooser::Request request;
                // The portal takes the parent as an X11 window id in hexadecimal: 255 becomes
                // "x11:ff".
                request.parentWindow = "x11:" + juce::String::toHexString(static_cast<juce::int64>(xid));
                request.title = m_title;
                request.filterName = filterName;
                request.patterns = patterns;
                request.folder = m_folder;
                m_portalChooser = PortalFileChooser::open(
                    request, [ended](PortalFileChooser::Outcome outcome, const juce::File& file) {
                        ended(endOf(outcome), file);
                    });
                if (m_portalChooser != nullptr)
                {
                    // The portal's dialog is no process started here, so -1 stands where kdialog's
                    // turn gives a pid.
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
                    kdialogCommand(m_title, m_folder, filterName, patterns, static_cast<unsigned long>(xid));
                m_dialogProgram = DialogProgram::start(command.argv, command.environment, programEnded);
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
                m_fileChooser = std::make_unique<juce::FileChooser>(m_title, m_folder,
                                                                    patterns.joinIntoString(";"), false);
                m_fileChooser->launchAsync(juce::FileBrowserComponent::openMode
                                               | juce::FileBrowserComponent::canSelectFiles,
                                           [ended](const juce::FileChooser& chooser) {
                                               const juce::File file = chooser.getResult();
                                               // An empty file is how the toolkit tells that
                                               // nothing was chosen.
                                               ended(file != juce::File() ? ChooserEnd::chosen
                                                                          : ChooserEnd::cancelled,
                                                     file);
                                           });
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
                const DialogCommand command = zenityCommand(m_title, m_folder, filterName, patterns);
                m_dialogProgram = DialogProgram::start(command.argv, command.environment, programEnded);
                if (m_dialogProgram != nullptr)
                    return;
                break;
            }
        }
    }
    // None opened: as if cancelled.
    juce::MessageManager::callAsync([ended] { ended(ChooserEnd::cancelled, juce::File()); });
}

void UpdateFileChooser::lowerWindow()
{
    // The window stays above others; a chooser that is not its child must
    // come in front of it.
    juce::Component* const window = m_window.getTopLevelComponent();
    // Nothing is lowered when the component is itself the top-level window, or when that window is
    // not on top. A second call keeps the first record, so the answer raises what was lowered
    // here.
    if (window != &m_window && window->isAlwaysOnTop() && m_loweredWindow == nullptr)
    {
        m_loweredWindow = window;
        keepAbove(*window, false);
    }
}

bool UpdateFileChooser::raise()
{
    // m_fileChooser is not cleared when its dialog ends, so m_openChooser has to confirm that the
    // toolkit's chooser is the one in use.
    if (m_fileChooser != nullptr && m_openChooser == ChooserKind::toolkit)
    {
        auto* dialog = juce::Component::getCurrentlyModalComponent();
        if (dialog == nullptr)
            return false;
        dialog->toFront(true);
        return true;
    }
    juce::ComponentPeer* const peer = m_window.getTopLevelComponent()->getPeer();
    return activateDialogOf(peer != nullptr ? peer->getNativeHandle() : nullptr,
                            m_dialogProgram != nullptr ? static_cast<long>(m_dialogProgram->pid()) : -1);
}

// A KeepAbove given to the constructor replaces the desktop's call altogether. Without one, a
// window that has no native peer is left as it is.
void UpdateFileChooser::keepAbove(juce::Component& window, bool above)
{
    if (m_keepAbove)
        m_keepAbove(window, above);
    else if (auto* peer = window.getPeer())
        setKeptAbove(peer->getNativeHandle(), above);
}

