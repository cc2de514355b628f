#include "SingleInstance.h"

#include <algorithm>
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
// The running instance's answer: it came to the front and took the update
// file, if one was named; or it came to the front and keeps its own file.
constexpr char kHandedOver = 'K';
constexpr char kFileRefused = 'B';
constexpr int kRetryMs = 50;
// Later starts whose requests are still coming in: at most this many, each
// for at most this long. A peer that sends nothing holds no one up.
constexpr size_t kMaxPending = 4;
constexpr juce::uint32 kPendingMs = 2000;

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

juce::uint32 deadlineIn(int ms)
{
    return juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(juce::jmax(0, ms));
}

// Waits until fd is ready for events or the deadline has passed; an
// interrupting signal does not end the wait early.
bool waitUntilReady(int fd, short events, juce::uint32 deadline)
{
    pollfd ready { fd, events, 0 };
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        const int result = ::poll(&ready, 1, now < deadline ? static_cast<int>(deadline - now) : 0);
        if (result >= 0 || errno != EINTR)
            return result == 1;
    }
}

bool sendAll(int fd, const std::string& bytes, juce::uint32 deadline)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (! waitUntilReady(fd, POLLOUT, deadline))
                return false;
        }
        else
            return false;
    }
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

SingleInstance::Start SingleInstance::start(Waits waits, const std::string& updateFile)
{
    const auto began = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (acquire())
            return Start::run;
        const auto elapsed = static_cast<int>(juce::Time::getMillisecondCounter() - began);
        const int answerMs = juce::jlimit(0, waits.answerMs, waits.totalMs - elapsed);
        switch (notifyRunningInstance(m_applicationName, updateFile, answerMs))
        {
            case Answer::handedOver: return Start::handedOver;
            case Answer::fileRefused: return Start::fileRefused;
            case Answer::none: break;
        }
        if (static_cast<int>(juce::Time::getMillisecondCounter() - began) >= waits.totalMs)
            return acquire() ? Start::run : Start::unanswered;
        juce::Thread::sleep(kRetryMs);
    }
}

void SingleInstance::stopServing()
{
    // Requests still coming in get no answer: their starts wait for the lock.
    while (! m_pending.empty())
        drop(0);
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

bool SingleInstance::serve(OnAnotherStart onAnotherStart)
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
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::getuid())
    {
        ::close(client);
        return;
    }

    // Requests that never came whole make room for this one.
    const auto now = juce::Time::getMillisecondCounter();
    for (size_t i = m_pending.size(); i-- > 0;)
        if (now - m_pending[i].acceptedMs >= kPendingMs)
            drop(i);
    if (m_pending.size() >= kMaxPending)
        drop(0);

    m_pending.push_back({ client, now, {} });
    juce::LinuxEventLoop::registerFdCallback(client, [this](int readable) { readRequest(readable); });
    // Usually the whole request is there already.
    readRequest(client);
}

void SingleInstance::readRequest(int fd)
{
    const auto found = std::find_if(m_pending.begin(), m_pending.end(), [fd](const Pending& p) { return p.fd == fd; });
    if (found == m_pending.end())
        return;
    const auto index = static_cast<size_t>(found - m_pending.begin());

    Parsed parsed;
    for (;;)
    {
        std::string& received = m_pending[index].received;
        // Never more than the longest request: anything longer is invalid.
        char chunk[512];
        const size_t room = kRequestHeaderBytes + kMaxPathBytes + 1 - received.size();
        const ssize_t got = ::recv(fd, chunk, std::min(room, sizeof(chunk)), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0)
        {
            // Closed, or failed, before the request was whole.
            drop(index);
            return;
        }
        received.append(chunk, static_cast<size_t>(got));
        parsed = parseRequest(received);
        if (parsed.state == Parsed::State::invalid)
        {
            drop(index);
            return;
        }
        if (parsed.state == Parsed::State::complete)
            break;
    }

    const int client = m_pending[index].fd;
    juce::LinuxEventLoop::unregisterFdCallback(client);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_onAnotherStart)
    {
        const char answer = m_onAnotherStart(parsed.updateFile) ? kHandedOver : kFileRefused;
        ::send(client, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    ::close(client);
}

void SingleInstance::drop(size_t index)
{
    juce::LinuxEventLoop::unregisterFdCallback(m_pending[index].fd);
    ::close(m_pending[index].fd);
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
}

std::optional<std::string> SingleInstance::encodeRequest(const std::string& updateFile)
{
    const bool sendable = updateFile.empty()
                       || (updateFile[0] == '/' && updateFile.size() <= kMaxPathBytes
                           && updateFile.find('\0') == std::string::npos);
    if (! sendable)
        return std::nullopt;
    const auto length = static_cast<juce::uint32>(updateFile.size());
    std::string request { kRequestTag,
                          static_cast<char>((length >> 24) & 0xFF),
                          static_cast<char>((length >> 16) & 0xFF),
                          static_cast<char>((length >> 8) & 0xFF),
                          static_cast<char>(length & 0xFF) };
    return request + updateFile;
}

SingleInstance::Parsed SingleInstance::parseRequest(const std::string& received)
{
    using State = Parsed::State;
    if (received.empty())
        return {};
    if (received[0] != kRequestTag)
        return { State::invalid, {} };
    if (received.size() < kRequestHeaderBytes)
        return {};
    juce::uint32 length = 0;
    for (size_t i = 1; i < kRequestHeaderBytes; ++i)
        length = (length << 8) | static_cast<unsigned char>(received[i]);
    if (length > kMaxPathBytes)
        return { State::invalid, {} };
    const size_t total = kRequestHeaderBytes + length;
    if (received.size() < total)
        return {};
    if (received.size() > total)
        return { State::invalid, {} };
    std::string updateFile = received.substr(kRequestHeaderBytes);
    if (! updateFile.empty() && (updateFile[0] != '/' || updateFile.find('\0') != std::string::npos))
        return { State::invalid, {} };
    return { State::complete, std::move(updateFile) };
}

SingleInstance::Answer SingleInstance::notifyRunningInstance(const juce::String& applicationName,
                                                             const std::string& updateFile, int answerMs)
{
    const auto request = encodeRequest(updateFile);
    sockaddr_un address {};
    if (! request || ! fillAddress(socketPath(applicationName), address))
        return Answer::none;

    // Never blocks in connect: a full queue at an instance that does not
    // answer counts as no answer.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Answer::none;
    const auto deadline = deadlineIn(answerMs);
    char answer = 0;
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
                       && sendAll(fd, *request, deadline) && waitUntilReady(fd, POLLIN, deadline)
                       && ::recv(fd, &answer, 1, 0) == 1;
    ::close(fd);
    if (answered && answer == kHandedOver)
        return Answer::handedOver;
    if (answered && answer == kFileRefused)
        return Answer::fileRefused;
    return Answer::none;
}
