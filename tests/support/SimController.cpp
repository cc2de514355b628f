/*
 * Plays the controller's side of the update dialogue: respond records a report, works out which
 * step it belongs to, updates the block and progress counters, and then lets placed faults alter
 * the answer. The first byte of a report selects the command, and the answer carries a code in
 * byte 0 and a percentage in byte 1. One mutex guards all state, so tests can place faults and
 * read the records while another thread is answering.
 */
#include "SimController.h"

#include <algorithm>

namespace
{
// Three bytes, lowest first: 0x10 0x27 0x00 gives 0x002710, or 10000.
std::uint32_t le24(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16); }
}

void SimController::setFault(Step step, int occurrence, Fault fault)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A wrongCode fault gets 0xEE as its code; for the other faults -1 leaves the code alone.
    m_faults.push_back({ step, occurrence, fault, fault == Fault::wrongCode ? 0xEE : -1, 0 });
}

void SimController::setAnswerCode(Step step, int occurrence, std::uint8_t code)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back({ step, occurrence, Fault::wrongCode, code, 0 });
}

void SimController::delayAnswer(Step step, int occurrence, int ms)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Fault::none keeps this entry from replacing another fault placed on the same report, so a
    // delay can be combined with, say, a removal.
    m_faults.push_back({ step, occurrence, Fault::none, -1, ms });
}

void SimController::refuseBlock(int blockNumber)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_refused[static_cast<size_t>(blockNumber - 1)] = true;
}

void SimController::setFinishBusyCount(int count)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_finishBusyCount = count;
}

void SimController::setAlternateBlockDone(bool alternate)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_alternateDone = alternate;
}

// Counts this report for its step and merges every entry placed on that occurrence. For the action
// and the code the entry placed last wins, while delays add up: 100 ms and 50 ms give 150 ms. The
// caller must hold m_mutex, and must call this once per report or later occurrences shift.
SimController::PlacedFault SimController::faultFor(Step step)
{
    const int occurrence = m_stepCounts[static_cast<size_t>(step)]++;
    PlacedFault combined { step, occurrence };
    for (const PlacedFault& f : m_faults)
    {
        if (f.step != step || f.occurrence != occurrence)
            continue;
        if (f.fault != Fault::none)
            combined.fault = f.fault;
        if (f.code != -1)
            combined.code = f.code;
        combined.delayMs += f.delayMs;
    }
    return combined;
}

SimController::Reply SimController::respond(const std::uint8_t* data, std::size_t length)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Report in {};
    // A shorter report is padded with zeros and a longer one is cut, so the fixed offsets below
    // stay within bounds.
    std::copy_n(data, std::min(length, in.size()), in.begin());
    m_received.push_back(in);
    m_receivedAt.push_back(Clock::now());
    // Keeps this list as long as m_received; the epoch value stays unless answerSent overwrites
    // it.
    m_answerSentAt.push_back({});

    Reply reply;
    Step step = Step::finish;
    std::uint8_t code = 0x00;
    std::uint8_t percent = 0;
    auto progress = [this] {
        // Data for unflagged blocks is counted too, so the share is capped at 100. With no flagged
        // bytes it is 100, which also avoids dividing by zero.
        return static_cast<std::uint8_t>(m_totalFlagged == 0 ? 100 : std::min<std::uint64_t>(100, m_dataReceived * 100 / m_totalFlagged));
    };

    switch (in[0])
    {
        case 0xF0:
            step = Step::blockTable;
            code = 0xF8;
            // Eight entries of six bytes start at byte 7: a flag byte, then the length in the next
            // three. The last entry's length ends at byte 52. Only lengths whose flag has the top
            // bit set count towards the total.
            for (size_t i = 0; i < 8; ++i)
            {
                m_announcedLength[i] = le24(&in[8 + 6 * i]);
                if (in[7 + 6 * i] & 0x80)
                    m_totalFlagged += m_announcedLength[i];
            }
            break;
        case 0xF1:
            step = Step::blockStart;
            m_currentBlock = in[1] - 1;
            code = (m_currentBlock >= 0 && m_currentBlock < 8 && m_refused[static_cast<size_t>(m_currentBlock)]) ? 0xFA : 0xF9;
            break;
        case 0xF3:
        {
            const int block = in[1] - 1;
            if (block < 0 || block >= 8)
                break;
            auto& bytes = m_blocks[static_cast<size_t>(block)];
            const std::uint32_t announced = m_announcedLength[static_cast<size_t>(block)];
            // Takes at most the 62 bytes after the two header bytes, and no more than the block
            // still lacks; the inner min stops the unsigned subtraction from wrapping. With 100
            // bytes announced, the first report adds 62 and is data, the second adds 38 and is
            // lastData.
            const std::uint32_t count = std::min<std::uint32_t>(62, announced - std::min<std::uint32_t>(announced, static_cast<std::uint32_t>(bytes.size())));
            bytes.insert(bytes.end(), in.begin() + 2, in.begin() + 2 + count);
            m_dataReceived += count;
            const bool last = bytes.size() >= announced;
            step = last ? Step::lastData : Step::data;
            code = last ? (m_alternateDone ? 0xFB : 0xFE) : 0xF9;
            percent = progress();
            break;
        }
        case 0xF2:
            step = Step::finish;
            // With a busy count of 2 the answers are 0xF7 at 91 percent, 0xF7 at 92, then 0xFC at
            // 100. The counter has already been raised when the percentage is computed.
            code = m_finishAnswers++ < m_finishBusyCount ? 0xF7 : 0xFC;
            percent = static_cast<std::uint8_t>(code == 0xFC ? 100 : std::min(99, 90 + m_finishAnswers));
            break;
        default:
            break;
    }

    const PlacedFault fault = faultFor(step);
    reply.action = fault.fault;
    reply.delayMs = fault.delayMs;
    if (fault.code != -1)
        code = static_cast<std::uint8_t>(fault.code);
    reply.report[0] = code;
    reply.report[1] = percent;
    // Answers that a fault suppresses are left out, so m_answered can be shorter than m_received.
    if (reply.action == Fault::none || reply.action == Fault::wrongCode)
        m_answered.push_back(reply.report);
    return reply;
}

// For callers without a device thread: the delay is not waited for, and every fault that sends no
// answer looks the same.
std::optional<SimController::Report> SimController::handle(const std::uint8_t* report, std::size_t length)
{
    const Reply reply = respond(report, length);
    if (reply.action == Fault::none || reply.action == Fault::wrongCode)
        return reply.report;
    return std::nullopt;
}

void SimController::answerSent()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Stamps the newest report, so it must run before the next respond call, or the time would go
    // to the wrong one.
    if (! m_answerSentAt.empty())
        m_answerSentAt.back() = Clock::now();
}

std::vector<SimController::Clock::time_point> SimController::receivedAt() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_receivedAt;
}

std::vector<SimController::Clock::time_point> SimController::answerSentAt() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_answerSentAt;
}

std::vector<SimController::Report> SimController::received() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<SimController::Report> SimController::answered() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered;
}

int SimController::receivedCount() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_received.size());
}

int SimController::countOf(std::uint8_t command) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_received.begin(), m_received.end(),
                                          [command](const Report& r) { return r[0] == command; }));
}

std::vector<std::uint8_t> SimController::reassembled(int blockNumber) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks[static_cast<size_t>(blockNumber - 1)];
}
