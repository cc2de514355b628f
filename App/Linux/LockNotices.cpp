/*
 * Routes a notice to the installed sink, or to stderr when there is none. LockNoticesOnce sits in
 * front of that and lets each kind of notice through once per object, while the sink is shared by
 * the whole process and guarded by a mutex.
 */
#include "LockNotices.h"

#include "ProgramName.h"

#include <cstdio>
#include <iterator>
#include <mutex>
#include <utility>

namespace
{
std::mutex sinkLock;

LockNoticeSink& installedSink()
{
    static LockNoticeSink sink;
    return sink;
}
}

void setLockNoticeSink(LockNoticeSink sink)
{
    const std::lock_guard<std::mutex> lock(sinkLock);
    installedSink() = std::move(sink);
}

void tellLockNotice(LockNotice notice, const std::string& reason, const std::string& programName,
                    const char* english)
{
    // The sink is copied under the lock and called outside it, so a sink may itself call
    // setLockNoticeSink without deadlock. A sink being replaced on another thread can therefore
    // still get this notice.
    LockNoticeSink sink;
    {
        const std::lock_guard<std::mutex> lock(sinkLock);
        sink = installedSink();
    }
    if (sink)
    {
        sink(notice, reason);
        return;
    }
    std::fprintf(stderr, "%s: %s: %s\n", programName.c_str(), english, reason.c_str());
}

LockNoticesOnce::LockNoticesOnce(std::string programName)
    : m_programName(std::move(programName))
{
}

LockNoticesOnce& LockNoticesOnce::process()
{
    static LockNoticesOnce notices(programName());
    return notices;
}

void LockNoticesOnce::tell(LockNotice notice, const std::string& reason)
{
    const auto index = static_cast<std::size_t>(notice);
    // exchange sets the flag and returns its old value in one step, so of two threads with the
    // same notice only one goes on. The enum's values index m_told, and one beyond its size is
    // dropped.
    if (index >= std::size(m_told) || m_told[index].exchange(true))
        return;
    switch (notice)
    {
        case LockNotice::noSleepLock:
            tellLockNotice(notice, reason, m_programName, "cannot keep the computer from sleeping during the update");
            break;
        case LockNotice::lidNotHeld:
            tellLockNotice(notice, reason, m_programName,
                           "closing the lid may still suspend the computer during the update");
            break;
        case LockNotice::noLogoutLock:
            tellLockNotice(notice, reason, m_programName,
                           "cannot keep the desktop from logging out during the update");
            break;
    }
}
