#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The file choosers the updater can open, best first by how well each keeps
// itself in front of the updater's window, which stays always on top.
enum class ChooserKind
{
    // The desktop portal's, tied by its backend to the window as its parent
    // (transient for it, modal): the window manager keeps it above.
    portal,
    // kdialog on X11, attached to the window the same way.
    kdialog,
    // The toolkit's own, a window of ours kept above like the window.
    toolkit,
    // zenity, which ties itself to nothing: the window stops being kept
    // above while it is open.
    zenity
};

// What the choice depends on.
struct ChooserSurroundings
{
    // A desktop portal on the session bus takes a file chooser call.
    bool portalAnswers = false;
    // XDG_CURRENT_DESKTOP: desktop names separated by ':'.
    std::string currentDesktop;
    bool kdialogInstalled = false;
    bool zenityInstalled = false;
    // The session is Wayland's (the window itself runs on Xwayland). The
    // choosers above tie on X11 and on Wayland alike; kept so that the
    // table says so.
    bool wayland = false;
};

// The choosers to try, in turn: one that cannot be opened (a portal that
// refuses, a program that does not start) gives way to the next. Never
// empty.
std::vector<ChooserKind> choosersToTry(const ChooserSurroundings& surroundings);

// How a chooser ended, whichever it was.
enum class ChooserEnd
{
    // The user chose a file.
    chosen,
    // The user closed it without a file.
    cancelled,
    // It went without the user's answer: the portal's backend failed, the
    // dialog program crashed or could not reach the display.
    failed,
    // It never showed: no portal, or one that refused the call.
    notShown
};

// The turns of one request for the update file through the choosers to try:
// the first opens; one that fails or never shows gives way to the next, as
// the user has seen no dialog to answer; the user's answer ends the turns.
class ChooserTurns
{
public:
    explicit ChooserTurns(std::vector<ChooserKind> kinds = {});

    // The next chooser to open; none when all have had their turn, which
    // ends the request as if cancelled.
    std::optional<ChooserKind> next();
    // The chooser last opened ended so; true when that is the request's
    // answer, false when the next chooser is to open.
    bool ended(ChooserEnd end) const;

private:
    std::vector<ChooserKind> m_kinds;
    std::size_t m_next = 0;
};

// The chooser's name as the manual page and the tests spell it.
const char* nameOf(ChooserKind kind);
