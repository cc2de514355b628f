#pragma once

#include <functional>

// Turns SIGTERM, SIGINT and SIGHUP into a call on the message thread, so the
// system's request to quit runs the same teardown as the program's own Quit.
// The signal handler itself only writes a byte into a pipe.
class QuitSignals
{
public:
    explicit QuitSignals(std::function<void()> onQuit);
    ~QuitSignals();

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    void drain();

    int m_readFd = -1;
    int m_writeFd = -1;
    std::function<void()> m_onQuit;
};
