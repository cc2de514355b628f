#pragma once

#include <functional>
#include <memory>
#include <string>

// Turns SIGTERM, SIGINT and SIGHUP into a call on the message thread, where
// the face decides what each means now: someone's request to quit (SIGTERM,
// SIGINT), or a terminal that went away (SIGHUP), which must not stop a
// transfer that has started. The signal handler itself only writes a byte
// into a pipe, and, for Ctrl-C, the notice that was set for it.
class QuitSignals
{
public:
    enum class Signal
    {
        terminate, // SIGTERM: a logout, kill, a service manager
        interrupt, // SIGINT: Ctrl-C in the terminal
        hangUp     // SIGHUP: the terminal was closed, an ssh link dropped
    };

    explicit QuitSignals(std::function<void(Signal)> onSignal);
    ~QuitSignals();

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Written by the signal handler itself on each Ctrl-C, so the person at
    // the terminal hears at once, even while the message thread waits for
    // the transfer to end: to fd, by default the controlling terminal, or
    // stderr where there is none. Empty: nothing is written. Set on the
    // message thread; fd stays the caller's.
    void setInterruptNotice(const std::string& text, int fd = -1);

private:
    void drain();

    int m_readFd = -1;
    int m_writeFd = -1;
    int m_noticeFd = -1;
    std::function<void(Signal)> m_onSignal;
};

// Output that nobody reads any more (a closed pipe, a terminal gone) is an
// error of the write, never the end of the program: SIGPIPE is ignored for
// good. Called first thing by both programs.
void ignoreBrokenPipes();

// While the returned object lives, job control cannot pause the program:
// Ctrl-Z (SIGTSTP) only writes pauseNotice, once, to the controlling
// terminal (nothing when it is empty or there is none); SIGTTIN and SIGTTOU,
// which stop a background job that touches its terminal, are ignored (its
// reads of the terminal fail instead, its writes go through). Let go, each
// acts as it did before. One at a time.
std::shared_ptr<void> refuseJobControl(const std::string& pauseNotice);
