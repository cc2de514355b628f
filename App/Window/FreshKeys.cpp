#include "FreshKeys.h"

#include <algorithm>
#include <utility>

FreshKeys::FreshKeys(std::vector<int> watched, IsHeld isHeld)
    : m_watched(std::move(watched)),
      m_isHeld(std::move(isHeld))
{
}

bool FreshKeys::watches(int keyCode) const
{
    return std::find(m_watched.begin(), m_watched.end(), keyCode) != m_watched.end();
}

void FreshKeys::markHeldKeysStale(const IsHeld& isHeld)
{
    for (const int key : m_watched)
        if (isHeld(key))
            m_stale.insert(key);
}

void FreshKeys::screenChanged() { m_shown = false; }

void FreshKeys::screenShown()
{
    if (m_shown)
        return;
    m_shown = true;
    markHeldKeysStale(m_isHeld);
}

void FreshKeys::focusChanged(bool focused, const IsHeld& heldThen)
{
    m_focused = focused;
    if (! focused)
        return;
    // The window saw neither the presses nor the releases that went to
    // another window: the keyboard says what was down when the focus came.
    m_stale.clear();
    markHeldKeysStale(heldThen ? heldThen : m_isHeld);
}

bool FreshKeys::pressed(int keyCode)
{
    if (! watches(keyCode))
        return true;
    // A key that goes down before the screen is seen, or without the focus,
    // has not been pressed on this screen, and neither have its repeats.
    const bool fresh = m_focused && m_shown && m_stale.count(keyCode) == 0;
    m_stale.insert(keyCode);
    return fresh;
}

void FreshKeys::released()
{
    for (auto key = m_stale.begin(); key != m_stale.end();)
        key = m_isHeld(*key) ? std::next(key) : m_stale.erase(key);
}
