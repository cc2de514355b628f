/*
 * Plays the device end of an end-to-end run and works out which reports that run should leave
 * behind. PluggedController adds a device to the mocked bus, then starts a ControllerPeer whose
 * thread passes each report to the SimController and writes back its reply. The test thread steers
 * that thread through atomics only. For checking, expectedRecord cuts the sequence from
 * fullExchange at the fault, and recordOf turns the received reports into the same Sent form for
 * comparison.
 */
#include "MockedController.h"

#include <array>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
constexpr size_t kReportSize = 64;
}

void fail(const std::string& why) { throw RowFailed(why); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The condition is tested before the clock, so it runs at least once even with a timeout of 0.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (Clock::now() >= deadline)
            return false;
        sleepMs(20);
    }
    return true;
}

// The thread starts inside the initializer list, which works because m_thread is declared last and
// the atomics that serve() reads already exist. The controller must outlive this object; the
// descriptor is not closed here.
ControllerPeer::ControllerPeer(int fd, SimController& controller)
    : m_fd(fd), m_controller(controller), m_thread([this] { serve(); })
{
}

ControllerPeer::~ControllerPeer()
{
    // Must precede the join: the flag ends both the serving loop and a hold that was never
    // released.
    m_stop = true;
    m_thread.join();
}

void ControllerPeer::serve()
{
    using Fault = SimController::Fault;
    std::array<uint8_t, kReportSize + 1> report {};
    size_t have = 0;

    while (!m_stop && !m_pull)
    {
        pollfd readable { m_fd, POLLIN, 0 };

        // The 50 ms limit lets the loop notice m_stop while no report arrives.
        if (::poll(&readable, 1, 50) <= 0)
            continue;

        // A read may return part of a report, so bytes collect until all 65 are there; asking only
        // for the remainder never takes bytes of the next report.
        const auto n = ::read(m_fd, report.data() + have, report.size() - have);

        if (n <= 0)
            continue;

        have += static_cast<size_t>(n);

        if (have < report.size())
            continue;

        have = 0;

        if (m_controller.receivedCount() == 0)
            m_first = Clock::now();

        // The leading report ID is skipped, so the simulator sees 64 bytes.
        const auto reply = m_controller.respond(report.data() + 1, kReportSize);

        // Checked after respond(), so the held report is already recorded and its reply decided.
        // The default of -1 matches no count. m_released is never reset, so one release also lets
        // later holds pass.
        if (m_controller.receivedCount() == m_holdAt.load())
        {
            m_holding = true;

            while (!m_stop && !m_released)
                sleepMs(10);
        }

        // A fault other than wrongCode or removal leaves this report unanswered but keeps serving.
        if (reply.action == Fault::none || reply.action == Fault::wrongCode)
        {
            writeAll(m_fd, reply.report.data(), reply.report.size());
            m_last = Clock::now();
        }
        else if (reply.action == Fault::removal)
            m_pull = true;
    }
}

PluggedController::PluggedController(MockHidBus& bus, int hidrawIndex, int32_t bcdDevice)
{
    MockHidBus::Description description;
    description.portPath = "3";
    description.vendor = QMX_VENDOR_ID;
    description.product = QMX_PRODUCT_ID;
    description.bcdDevice = bcdDevice;
    description.hidrawIndex = hidrawIndex;
    device = bus.add(description);

    if (device.syspaths.empty())
        fail("the mocked controller could not be added");

    // The peer is declared after the controller and so destroyed first, joining its thread while
    // the controller still exists.
    peer = std::make_unique<ControllerPeer>(bus.peerFd(device), controller);
}

NodeLock::NodeLock(const std::string& devnode)
    : m_fd(::open(devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
{
    // LOCK_NB makes a lock held elsewhere fail the row at once instead of blocking the run.
    if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0)
        fail("cannot lock " + devnode + " as another updater would");
}

NodeLock::~NodeLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UpdBuilder updateFile(bool damaged)
{
    UpdBuilder builder;
    builder.version(123).blockLengths({ 124, 125, 300, 0, 61, 1000, 62, 7 }, 0b10110111);

    if (damaged)
        builder.at(7).corruptChecksum = true;

    return builder;
}

namespace
{
constexpr int kFinishMessages = 3; // the simulated controller is busy twice before done
}

std::vector<Sent> fullExchange(UpdBuilder& builder)
{
    using Step = SimController::Step;
    std::vector<Sent> exchange { { 0xF0, 0, Step::blockTable } };

    for (int i = 0; i < 8; ++i)
    {
        const auto& block = builder.at(i);

        if (!block.enabled)
            continue;

        const auto number = static_cast<uint8_t>(i + 1);
        exchange.push_back({ 0xF1, number, Step::blockStart });
        // Rounds up to 62 data bytes per message: 124 bytes give 2 messages, 125 give 3.
        const size_t messages = (block.data.size() + 61) / 62;

        for (size_t j = 0; j < messages; ++j)
            exchange.push_back({ 0xF3, number, j + 1 == messages ? Step::lastData : Step::data });
    }

    for (int k = 0; k < kFinishMessages; ++k)
        exchange.push_back({ 0xF2, 0, Step::finish });

    return exchange;
}

std::vector<Sent> expectedRecord(Record record, SimController::Step faultStep, int faultOccurrence,
                                 UpdBuilder& builder)
{
    const auto exchange = fullExchange(builder);

    if (record == Record::nothing)
        return {};

    if (record == Record::everything)
        return exchange;

    int seen = 0;
    std::vector<Sent> expected;

    for (const Sent& sent : exchange)
    {
        expected.push_back(sent);

        // seen advances only on reports of faultStep, so lastData with occurrence 1 stops after
        // the second enabled block's last message. Without a match the whole exchange stays.
        if (sent.step == faultStep && seen++ == faultOccurrence)
            break;
    }

    if (record == Record::upToFaultThenFinish)
        for (int k = 0; k < kFinishMessages; ++k)
            expected.push_back({ 0xF2, 0, SimController::Step::finish });

    return expected;
}

std::string listOf(const std::vector<Sent>& record)
{
    std::string text;
    char item[16];

    for (const Sent& sent : record)
    {
        std::snprintf(item, sizeof item, "%s%02X/%d", text.empty() ? "" : " ", sent.command, sent.block);
        text += item;
    }

    return text.empty() ? "nothing" : text;
}

std::vector<Sent> recordOf(const SimController& controller)
{
    std::vector<Sent> record;

    // The step is a filler, since Sent's comparison ignores it.
    for (const auto& report : controller.received())
        record.push_back({ report[0], report[1], SimController::Step::finish });

    return record;
}
