#pragma once

#include <functional>
#include <set>
#include <vector>

// Which presses of the keys that press buttons may act: only one of a key
// that went down while the screen showed and the window had the focus. The
// keyboard repeats a held key as more presses; those of a key that went down
// earlier (in the file chooser, on the screen before, in another window) do
// not act, and neither do those of a key that has acted already, until the
// key is let go. The window system sends each repeat as a release and a
// press, and the toolkit's guess which releases are real can let one
// through, so a release counts only once the keyboard itself says the key
// is up. Knows nothing of the window: it is told what happens.
class FreshKeys
{
public:
    // Whether the key of this code is down on the keyboard right now.
    using IsHeld = std::function<bool(int keyCode)>;

    // watched: the codes of the keys that press buttons; other keys act on
    // every press, repeats included.
    FreshKeys(std::vector<int> watched, IsHeld isHeld);

    // A new screen is laid out: no watched key acts on it until it has been
    // shown, and what is held down then went down before.
    void screenChanged();
    // The screen is on the display (the first time it is drawn).
    void screenShown();
    // The window gained or lost the keyboard's focus. Gained, the keys held
    // down went down elsewhere, and those let go elsewhere are up. Told
    // after the moment it came, heldThen says which keys were down then
    // (unset: those down now): a key pressed since is a fresh press.
    void focusChanged(bool focused, const IsHeld& heldThen = {});
    bool focused() const { return m_focused; }
    // A press of the key, or the keyboard's repeat of one: true when it may act.
    bool pressed(int keyCode);
    // A key was let go, as far as the toolkit can tell; it does not say which.
    void released();

private:
    bool watches(int keyCode) const;
    void markHeldKeysStale(const IsHeld& isHeld);

    const std::vector<int> m_watched;
    const IsHeld m_isHeld;
    bool m_focused = false;
    bool m_shown = false;
    // Watched keys down since before the screen or the focus came, or since
    // they acted: none of their presses acts until they are let go.
    std::set<int> m_stale;
};
