#pragma once

// The controller's side of end-to-end runs: the simulated controller behind a
// node on umockdev's mocked bus, answering the program under test from a
// thread of its own, and another updater's hold on a node.
#include "MockHidBus.h"
#include "SimController.h"
#include "UpdBuilder.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// A row of a run failed; the message says how.
struct RowFailed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why);
void sleepMs(int ms);
// Polls condition every 20 ms: false when timeoutMs passed first.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// The controller's side of the node: one report of 65 bytes (report ID and
// 64 bytes) at a time from the byte stream, each answered through the
// simulated controller. A removal fault leaves the report unanswered and
// stops serving: the test then pulls the device.
class ControllerPeer
{
public:
    ControllerPeer(int fd, SimController& controller);
    ~ControllerPeer();

    ControllerPeer(const ControllerPeer&) = delete;
    ControllerPeer& operator=(const ControllerPeer&) = delete;

    Clock::time_point firstReport() const { return m_first.load(); }
    Clock::time_point lastAnswer() const { return m_last.load(); }
    bool pullRequested() const { return m_pull.load(); }

    // Keeps the answer to report number `count` (from 1) back until released:
    // the transfer is then in the middle of its wait.
    void holdAnswerTo(int count) { m_holdAt = count; }
    bool holding() const { return m_holding.load(); }
    void release() { m_released = true; }

private:
    void serve();

    const int m_fd;
    SimController& m_controller;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_pull { false };
    std::atomic<int> m_holdAt { -1 };
    std::atomic<bool> m_holding { false };
    std::atomic<bool> m_released { false };
    std::atomic<Clock::time_point> m_first {};
    std::atomic<Clock::time_point> m_last {};
    std::thread m_thread;
};

// A controller on the mocked bus with its simulated firmware answering.
struct PluggedController
{
    PluggedController(MockHidBus& bus, int hidrawIndex, int32_t bcdDevice = 0x0101);

    MockHidBus::Device device;
    SimController controller;
    std::unique_ptr<ControllerPeer> peer;
};

// Another updater's hold on a node: its exclusive lock, as every updater
// takes it, from another process.
class NodeLock
{
public:
    explicit NodeLock(const std::string& devnode);
    ~NodeLock();

    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;

private:
    int m_fd = -1;
};

// The update file of the runs: three flagged blocks of lengths that end on,
// after and before a full data message, a one-message block, a long one and
// a short one, and two unflagged blocks (one of them empty) that must not
// reach the controller; damaged, the last block's checksum does not match.
UpdBuilder updateFile(bool damaged);

// One report as the controller sees it: command and block number. The step
// says where in the exchange it belongs and is not compared.
struct Sent
{
    uint8_t command;
    uint8_t block;
    SimController::Step step;

    bool operator==(const Sent& other) const { return command == other.command && block == other.block; }
};

// What the controller must have received by the end of a run.
enum class Record
{
    everything,          // every flagged block, then finish messages until done
    upToFault,           // the exchange up to the report that got no answer, nothing after
    upToFaultThenFinish, // the exchange up to the wrongly answered report, then only finish messages
    nothing
};

// The whole exchange for the file, as the simulated controller answers it.
std::vector<Sent> fullExchange(UpdBuilder& builder);
// The exchange that a run with a fault on the occurrence-th report of step
// (from 0) leaves in the controller's record.
std::vector<Sent> expectedRecord(Record record, SimController::Step faultStep, int faultOccurrence,
                                 UpdBuilder& builder);
std::vector<Sent> recordOf(const SimController& controller);
// "F0/0 F1/1 ..." or "nothing".
std::string listOf(const std::vector<Sent>& record);
