#include "SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr char kRaiseRequest = 'R';
constexpr char kRaised = 'K';
constexpr int kRetryMs = 50;

// A folder only this user owns and can enter, or an empty string.
juce::String privateFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            return juce::String::fromUTF8(runtime);
    }
    // Otherwise a folder of this user's own in the temporary folder, which
    // other users share: one they made, or could write to, is refused.
    const char* temporary = std::getenv("TMPDIR");
    const juce::String shared = juce::String::fromUTF8(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp");
    const juce::String folder = shared + "/qmx-updater-" + juce::String(static_cast<int>(::getuid()));
    ::mkdir(folder.toRawUTF8(), 0700);
    struct stat st {};
    if (::lstat(folder.toRawUTF8(), &st) != 0 || ! S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 0077) != 0)
        return {};
    return folder;
}

bool fillAddress(const juce::String& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path.toRawUTF8());
    if (path.isEmpty() || length >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.toRawUTF8(), length);
    return true;
}
}

SingleInstance::SingleInstance(const juce::String& applicationName)
    : m_applicationName(applicationName),
      m_path(socketPath(applicationName))
{
}

SingleInstance::~SingleInstance()
{
    stopServing();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Start SingleInstance::start() { return start(Waits {}); }

SingleInstance::Start SingleInstance::start(Waits waits)
{
    const auto began = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (acquire())
            return Start::run;
        const auto elapsed = static_cast<int>(juce::Time::getMillisecondCounter() - began);
        const int answerMs = juce::jlimit(0, waits.answerMs, waits.totalMs - elapsed);
        if (notifyRunningInstance(m_applicationName, answerMs))
            return Start::handedOver;
        if (static_cast<int>(juce::Time::getMillisecondCounter() - began) >= waits.totalMs)
            return acquire() ? Start::run : Start::unanswered;
        juce::Thread::sleep(kRetryMs);
    }
}

void SingleInstance::stopServing()
{
    if (m_fd < 0)
        return;
    juce::LinuxEventLoop::unregisterFdCallback(m_fd);
    // Closing the listening socket also refuses the requests queued on it,
    // so their starts wait for the lock instead.
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.toRawUTF8());
}

bool SingleInstance::acquire()
{
    if (m_lockFd >= 0)
        return true;
    // Without a private folder there is nowhere safe for a lock: let it run.
    if (m_path.isEmpty())
        return true;
    const juce::String lockPath = m_path.upToLastOccurrenceOf(".sock", false, false) + ".lock";
    m_lockFd = ::open(lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return true;
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(m_lockFd);
    m_lockFd = -1;
    return false;
}

juce::String SingleInstance::socketPath(const juce::String& applicationName)
{
    const juce::String folder = privateFolder();
    return folder.isEmpty() ? juce::String() : folder + "/" + applicationName + ".sock";
}

bool SingleInstance::serve(std::function<void()> onAnotherStart)
{
    sockaddr_un address {};
    if (m_fd >= 0 || ! fillAddress(m_path, address))
        return false;

    m_onAnotherStart = std::move(onAnotherStart);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return false;

    // The instance lock lets only one instance get here, so a socket left
    // at this path belongs to an instance that has died.
    ::unlink(m_path.toRawUTF8());
    const mode_t oldMask = ::umask(0077);
    const bool bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(oldMask);
    if (! bound || ::listen(m_fd, 4) != 0)
    {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    juce::LinuxEventLoop::registerFdCallback(m_fd, [this](int fd) { acceptConnection(fd); });
    return true;
}

void SingleInstance::acceptConnection(int fd)
{
    // A callback already due when the socket was closed must not touch it.
    if (fd != m_fd || m_fd < 0)
        return;
    const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return;

    ucred peer {};
    socklen_t peerSize = sizeof(peer);
    const bool sameUser = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0
                       && peer.uid == ::getuid();
    char request = 0;
    // The request byte may still be on its way; a closed connection asks nothing.
    const ssize_t got = ::recv(client, &request, 1, MSG_DONTWAIT);
    const bool asked = got == 1 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));

    if (sameUser && asked && m_onAnotherStart)
    {
        m_onAnotherStart();
        ::send(client, &kRaised, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(client);
}

bool SingleInstance::notifyRunningInstance(const juce::String& applicationName, int answerMs)
{
    sockaddr_un address {};
    if (! fillAddress(socketPath(applicationName), address))
        return false;

    // Never blocks in connect: a full queue at an instance that does not
    // answer counts as no answer.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::send(fd, &kRaiseRequest, 1, MSG_NOSIGNAL) == 1)
    {
        const auto deadline = juce::Time::getMillisecondCounter()
                            + static_cast<juce::uint32>(juce::jmax(0, answerMs));
        pollfd reply { fd, POLLIN, 0 };
        int ready = -1;
        do
        {
            const auto now = juce::Time::getMillisecondCounter();
            ready = ::poll(&reply, 1, now < deadline ? static_cast<int>(deadline - now) : 0);
        } while (ready < 0 && errno == EINTR);
        char answer = 0;
        answered = ready == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == kRaised;
    }
    ::close(fd);
    return answered;
}
