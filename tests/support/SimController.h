#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// The controller in update mode, at the level of its reports: it answers each
// 64-byte output report (without report ID) the way the real controller does,
// records every report it receives and reassembles the blocks it was sent.
// Faults can be placed on any step. Thread-safe.
class SimController
{
public:
    using Report = std::array<std::uint8_t, 64>;
    using Clock = std::chrono::steady_clock;

    enum class Step { blockTable, blockStart, data, lastData, finish };
    // zeroedWake: no answer, the controller stays, and the updater is told a
    // controller arrived (see SimDevice), which wakes it without an answer.
    enum class Fault { none, noAnswer, wrongCode, removal, rearrival, zeroedWake };

    struct Reply
    {
        Fault action = Fault::none; // none or wrongCode: send `report`; otherwise do that instead
        Report report {};
        int delayMs = 0;            // how long the controller takes before it acts
    };

    // The `occurrence`-th report of `step` (0 the first) gets `fault`.
    void setFault(Step step, int occurrence, Fault fault);
    // ... is answered with `code` in place of the right one (the percentage stays).
    void setAnswerCode(Step step, int occurrence, std::uint8_t code);
    // ... is answered `ms` late.
    void delayAnswer(Step step, int occurrence, int ms);
    // Answer a block start with this code instead of 0xF9 (the block is skipped).
    void refuseBlock(int blockNumber);
    // How many 0xF7 answers come before 0xFC.
    void setFinishBusyCount(int count);
    // Use 0xFB instead of 0xFE for a block's last data message.
    void setAlternateBlockDone(bool alternate);

    Reply respond(const std::uint8_t* report, std::size_t length);
    // The answer to send back, or nothing (no answer, or a removal/re-arrival).
    std::optional<Report> handle(const std::uint8_t* report, std::size_t length);

    // The answer to the last report received goes out now (SimDevice).
    void answerSent();

    std::vector<Report> received() const;
    // When each received report came in, and when its answer went out (the
    // clock's epoch where it got none).
    std::vector<Clock::time_point> receivedAt() const;
    std::vector<Clock::time_point> answerSentAt() const;
    // Every answer sent back, in order.
    std::vector<Report> answered() const;
    int receivedCount() const;
    int countOf(std::uint8_t command) const;
    // The data bytes received for block `blockNumber` (1 to 8), cut to the
    // length the block table announced.
    std::vector<std::uint8_t> reassembled(int blockNumber) const;
    bool finishReceived() const { return countOf(0xF2) > 0; }

private:
    struct PlacedFault
    {
        Step step;
        int occurrence;
        Fault fault = Fault::none;
        int code = -1; // -1: the right code
        int delayMs = 0;
    };

    PlacedFault faultFor(Step step);

    mutable std::mutex m_mutex;
    std::vector<Report> m_received;
    std::vector<Clock::time_point> m_receivedAt;
    std::vector<Clock::time_point> m_answerSentAt;
    std::vector<Report> m_answered;
    std::vector<PlacedFault> m_faults;
    std::array<int, 5> m_stepCounts {};
    std::array<std::uint32_t, 8> m_announcedLength {};
    std::array<bool, 8> m_refused {};
    std::array<std::vector<std::uint8_t>, 8> m_blocks;
    std::uint64_t m_totalFlagged = 0;
    std::uint64_t m_dataReceived = 0;
    int m_currentBlock = -1;
    int m_finishBusyCount = 2;
    int m_finishAnswers = 0;
    bool m_alternateDone = false;
};
