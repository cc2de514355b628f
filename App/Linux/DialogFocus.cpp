/*
 * A timer retries activating the dialog's window until that succeeds or the tries run out.
 */
#include "DialogFocus.h"

#include "WindowStacking.h"

namespace
{
constexpr int kIntervalMs = 50;
// 10000 / 50 = 200 tries, about ten seconds.
constexpr int kTries = 10000 / kIntervalMs;
}

DialogFocus::DialogFocus(void* parentWindow, long dialogPid)
    : m_parentWindow(parentWindow), m_dialogPid(dialogPid), m_triesLeft(kTries)
{
    startTimer(kIntervalMs);
}

DialogFocus::~DialogFocus()
{
    stopTimer();
}

void DialogFocus::timerCallback()
{
    if (activateDialogOf(m_parentWindow, m_dialogPid) || --m_triesLeft <= 0)
        stopTimer();
}
