#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Keeps the program to one running window per user: the running instance
// listens on a Unix socket that only its own user can reach, and a second
// start hands itself over through that socket: the running instance comes to
// the front and takes the second start's update file, if it named one. The
// running instance answers once it has done so; a start whose request goes
// unanswered has not been handed over.
class SingleInstance
{
public:
    // How long a start tries before it gives up, and how long it waits for
    // the running instance to answer one request.
    struct Waits
    {
        int totalMs = 8000;
        int answerMs = 2000;
    };

    enum class Start
    {
        run,         // this start holds the instance lock: run the program
        handedOver,  // a running instance came to the front and took the file, if any: end this start
        fileRefused, // a running instance came to the front but keeps its own update file
        unanswered   // an instance holds the lock but did not answer in time
    };

    // Called on the message thread of the running instance for each later
    // start, with that start's update file as an absolute path (any bytes but
    // NUL), or empty when it named none. Returns false when the running
    // instance keeps its own file.
    using OnAnotherStart = std::function<bool(const std::string& updateFile)>;

    explicit SingleInstance(const juce::String& applicationName);
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes this user's instance lock, or hands this start, with its update
    // file (absolute, or empty for none), over to the instance that holds it.
    // An instance still starting (no socket yet) or quitting (socket closed)
    // is waited for: the first gets the hand-over, the second leaves the lock
    // to this start. Bounded by waits.totalMs.
    Start start(Waits waits, const std::string& updateFile = {});
    Start start();

    // Takes this user's instance lock; false when another instance holds it.
    // Held until destruction.
    bool acquire();

    // Starts answering later starts.
    bool serve(OnAnotherStart onAnotherStart);

    // Stops answering later starts; they then wait for the lock. Called as
    // soon as the program begins to quit.
    void stopServing();

    enum class Answer
    {
        none,       // no instance answered in time
        handedOver, // it came to the front and took the file, if any
        fileRefused // it came to the front and keeps its own file
    };

    // Hands a start over to a running instance and waits up to answerMs for
    // its answer.
    static Answer notifyRunningInstance(const juce::String& applicationName, const std::string& updateFile,
                                        int answerMs);

    // Where the socket lives: $XDG_RUNTIME_DIR, or a private folder in the
    // temporary folder ($TMPDIR, or /tmp); empty when neither is safe.
    static juce::String socketPath(const juce::String& applicationName);

    // The request on the wire: a tag byte, the path's length as four bytes
    // (most significant first) and the path's bytes. An empty path names no
    // file; any other is absolute, without NUL, at most kMaxPathBytes long.
    static constexpr char kRequestTag = 'H';
    static constexpr size_t kRequestHeaderBytes = 5;
    static constexpr size_t kMaxPathBytes = 4096;
    // A request, or nothing when the path cannot be sent.
    static std::optional<std::string> encodeRequest(const std::string& updateFile);

    // Reading a request as its bytes come in.
    struct Parsed
    {
        enum class State { incomplete, complete, invalid };
        State state = State::incomplete;
        std::string updateFile; // when complete
    };
    static Parsed parseRequest(const std::string& received);

private:
    // A later start whose request is still coming in.
    struct Pending
    {
        int fd = -1;
        juce::uint32 acceptedMs = 0;
        std::string received;
    };

    void acceptConnection(int fd);
    void readRequest(int fd);
    void drop(size_t index);

    juce::String m_applicationName;
    juce::String m_path;
    int m_lockFd = -1;
    int m_fd = -1;
    OnAnotherStart m_onAnotherStart;
    std::vector<Pending> m_pending;
};
