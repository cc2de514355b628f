#pragma once

#include <atomic>
#include <functional>
#include <string>

// The locks held while the controller is written tell once, each, when
// they cannot be had. By default that goes to stderr in English; a face
// that words it itself (qmx-update, in the user's language and as JSON)
// takes the news instead. The news may come on any thread.
enum class LockNotice
{
    noSleepLock,  // logind could not keep the computer from sleeping
    lidNotHeld,   // logind refused the lid switch: a closed lid may suspend
    noLogoutLock  // the desktop could not be kept from logging out
};

using LockNoticeSink = std::function<void(LockNotice notice, const std::string& reason)>;

// Empty: stderr again.
void setLockNoticeSink(LockNoticeSink sink);

// Tells the notice to the installed sink, or prints english (followed by
// ": " and the reason) on stderr under programName.
void tellLockNotice(LockNotice notice, const std::string& reason, const std::string& programName,
                    const char* english);

// Tells each of the locks' notices once, under the program's name, however
// many transfers meet its cause: the reason (no logind, say) is rarely one
// that goes away between them.
class LockNoticesOnce
{
public:
    explicit LockNoticesOnce(std::string programName);

    // The updater's own, shared by the whole process.
    static LockNoticesOnce& process();

    void tell(LockNotice notice, const std::string& reason);

private:
    std::string m_programName;
    std::atomic<bool> m_told[3] {};
};
