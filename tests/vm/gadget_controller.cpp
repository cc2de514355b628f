// The controller's side of the firmware update exchange, spoken over the
// device end of a USB HID gadget (/dev/hidgN) or, for testing without a
// kernel, over a SOCK_SEQPACKET Unix socket with one 64-byte report per
// packet. It answers as the controller in update mode does, records every
// report it receives and, at exit, the reassembled blocks and a summary.
//
//   gadget_controller DEVICE OUTPUT_DIR [options]
//   gadget_controller --socket PATH OUTPUT_DIR [options]
//
// Options:
//   --idle-seconds S     exit when no report has come for S seconds (30)
//   --finish-busy N      answer the first N finish messages "busy" (2)
//   --refuse-block K     answer block K's start message 0xFA (repeatable)
//   --answer-delay-ms MS wait MS milliseconds before each answer (0)
//   --ready-file PATH    created once the device is open
//
// OUTPUT_DIR receives: pid, reports.hex (one line of 128 hex digits per
// report received), answers.hex (the same for every answer sent),
// unanswered.txt (reports that got no answer, and why), blockK.bin for each
// block that got data, summary.txt.
//
// Exit status: 0 after the idle time, SIGTERM/SIGINT or the peer closing;
// 1 after a report of the wrong size or an I/O error; 2 for a bad command line or a
// device that cannot be opened.

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// These sizes fix the layout of each report. A data message is a command byte, a block number and
// 62 data bytes, which fills the 64. The block table's eight entries of 6 bytes start at offset 7,
// so the last one occupies bytes 49 to 54 and still fits.
constexpr std::size_t kReportSize = 64;
constexpr int kBlockCount = 8;
constexpr std::size_t kDataPerMessage = 62;
constexpr std::size_t kTableEntryOffset = 7;
constexpr std::size_t kTableEntrySize = 6;

// Byte 0 of a report: the four values up to 0xF3 are what the host sends and select the case in
// Controller::handle; the kAnswer values are what goes back.
constexpr std::uint8_t kBlockTable = 0xF0;
constexpr std::uint8_t kBlockStart = 0xF1;
constexpr std::uint8_t kFinish = 0xF2;
constexpr std::uint8_t kData = 0xF3;
constexpr std::uint8_t kAnswerBusy = 0xF7;
constexpr std::uint8_t kAnswerTableAccepted = 0xF8;
constexpr std::uint8_t kAnswerGoOn = 0xF9;
constexpr std::uint8_t kAnswerRefused = 0xFA;
constexpr std::uint8_t kAnswerDone = 0xFC;
constexpr std::uint8_t kAnswerBlockComplete = 0xFE;

using Report = std::array<std::uint8_t, kReportSize>;

// Defaults stand for options that are not given. Session and Controller keep references to this
// object, so it has to outlive both. refused is indexed by block number, 1 to 8, and its element 0
// stays unused.
struct Options {
    std::string device;
    bool deviceIsSocket = false;
    std::string outputDir;
    int idleSeconds = 30;
    int finishBusy = 2;
    bool refused[kBlockCount + 1] = {};
    int answerDelayMs = 0;
    std::string readyFile;
};

// Sole owner of one descriptor, closed on destruction. Copying is disabled because two owners
// would close the same number twice. A negative value means there is nothing to close.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives the descriptor up without closing it. openDevice relies on this: its early returns
    // close the half-prepared socket, and only the successful path hands it on.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Closes without looking at the result, so a write error that shows up only at the final flush
// goes unnoticed here. Code that must know calls fclose itself on the released pointer.
struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f != nullptr)
            std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Written by the signal handler, watched by poll() with the device, so a
// SIGTERM that arrives between two polls is not lost.
int g_signalPipeWrite = -1;

// Does only what a signal handler may do, a write() to a pipe. The pipe is non-blocking, so a full
// one cannot hang the handler, and a failed write does no harm because one waiting byte is enough
// to end the run.
extern "C" void onTerminate(int)
{
    // write() may change errno, and the interrupted code could be just about to read its own
    // value.
    const int saved = errno;
    const char byte = 1;
    if (g_signalPipeWrite >= 0)
        (void)!::write(g_signalPipeWrite, &byte, 1);
    errno = saved;
}

// Accepts a whole decimal number within low to high, both included, and leaves value untouched on
// failure. An empty text, trailing characters as in "12x" and numbers too large for a long are all
// refused.
bool parseInt(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

void usage()
{
    std::fprintf(stderr,
                 "usage: gadget_controller DEVICE OUTPUT_DIR [--idle-seconds S] [--finish-busy N]\n"
                 "           [--refuse-block K] [--answer-delay-ms MS] [--ready-file PATH]\n"
                 "       gadget_controller --socket PATH OUTPUT_DIR [same options]\n");
}

// Options and positional arguments may come in any order. A repeated option overrides its earlier
// value, except --refuse-block, which adds to the set.
bool parseOptions(int argc, char** argv, Options& options)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, matches none of the named branches, falls
        // through to the test for a leading dash and so ends in the usage message.
        const bool hasValue = i + 1 < argc;
        if (arg == "--socket" && hasValue) {
            options.device = argv[++i];
            options.deviceIsSocket = true;
        } else if (arg == "--idle-seconds" && hasValue) {
            // The limit keeps the time in milliseconds within an int, which is what poll() takes
            // in run() and writeAnswer().
            if (!parseInt(argv[++i], 1, INT_MAX / 1000, options.idleSeconds))
                return false;
        } else if (arg == "--finish-busy" && hasValue) {
            if (!parseInt(argv[++i], 0, INT_MAX, options.finishBusy))
                return false;
        } else if (arg == "--refuse-block" && hasValue) {
            int block = 0;
            if (!parseInt(argv[++i], 1, kBlockCount, block))
                return false;
            options.refused[block] = true;
        } else if (arg == "--answer-delay-ms" && hasValue) {
            if (!parseInt(argv[++i], 0, 600000, options.answerDelayMs))
                return false;
        } else if (arg == "--ready-file" && hasValue) {
            options.readyFile = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    // With --socket the path is already known and only the output folder may remain; otherwise the
    // device comes first and the folder second. Any other count is refused.
    if (options.deviceIsSocket) {
        if (positional.size() != 1)
            return false;
        options.outputDir = positional[0];
    } else {
        if (positional.size() != 2)
            return false;
        options.device = positional[0];
        options.outputDir = positional[1];
    }
    return true;
}

std::string toHex(const Report& report)
{
    static const char digits[] = "0123456789abcdef";
    std::string line;
    line.reserve(kReportSize * 2);
    for (const std::uint8_t byte : report) {
        line += digits[byte >> 4];
        line += digits[byte & 0x0F];
    }
    return line;
}

// CRC with polynomial 0x1021, starting at 0, each byte entering at the top. The single byte 0x01
// becomes 0x0100, is shifted up to 0x8000 in seven steps, and the eighth pushes the bit out and
// leaves 0x1021. Empty data gives 0.
std::uint16_t crc16Xmodem(const std::vector<std::uint8_t>& data)
{
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : data) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Reads up to four bytes, lowest first: 2C 01 00 gives 0x2C + 0x100 = 300. Bytes past the end of
// the report count as zero instead of being read.
std::uint32_t littleEndian(const Report& report, std::size_t offset, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count && offset + i < kReportSize; ++i)
        value |= static_cast<std::uint32_t>(report[offset + i]) << (8 * i);
    return value;
}

// What the table announced for one block, and what has arrived since. takeData keeps data from
// growing past length.
struct Block {
    bool announced = false;
    bool enabled = false;
    std::uint32_t length = 0;
    std::uint16_t checksum = 0;
    bool started = false;
    std::vector<std::uint8_t> data;

    // The start message is required too, so a block of length 0 is complete once started and not
    // before.
    bool complete() const { return started && data.size() == length; }
};

// The controller's state across one update: what the block table announced,
// what each block received, and how the finish phase stands.
class Controller {
public:
    explicit Controller(const Options& options) : m_options(options) {}

    // Returns true with the answer in `answer`, or false with the reason in
    // `why` when the report gets no answer.
    bool handle(const Report& report, Report& answer, std::string& why)
    {
        // Counts every report, including those that get no answer.
        ++m_reports;
        // Answers set one or two bytes; the rest must go out as zeros, whatever the caller's
        // buffer held.
        answer.fill(0);
        switch (report[0]) {
        case kBlockTable:
            readTable(report);
            answer[0] = kAnswerTableAccepted;
            return true;
        case kBlockStart:
            return startBlock(report[1], answer, why);
        case kData:
            return takeData(report, answer, why);
        case kFinish:
            return finish(answer);
        default:
            why = "unknown command";
            return false;
        }
    }

    // Can run after any ending, so it writes whatever arrived, partial blocks included. A block
    // file that fails does not stop the others or the summary, but it makes the result false.
    bool writeResults(const std::string& dir, const char* ending, int unanswered) const
    {
        bool ok = true;
        for (int number = 1; number <= kBlockCount; ++number) {
            const Block& block = m_blocks[number];
            if (block.data.empty())
                continue;
            const std::string path = dir + "/block" + std::to_string(number) + ".bin";
            File file(std::fopen(path.c_str(), "wb"));
            // The trailing "&& ok" keeps an earlier failure from being hidden by a later block
            // that is written well.
            ok = file && std::fwrite(block.data.data(), 1, block.data.size(), file.get()) == block.data.size()
                && ok;
        }
        File summary(std::fopen((dir + "/summary.txt").c_str(), "w"));
        if (!summary)
            return false;
        std::fprintf(summary.get(), "reports=%d finishes=%d complete=%s\n", m_reports, m_finishes,
                     complete() ? "yes" : "no");
        std::fprintf(summary.get(), "table=%s done=%s unanswered=%d end=%s\n", m_tableSeen ? "yes" : "no",
                     m_doneSent ? "yes" : "no", unanswered, ending);
        if (m_tableSeen)
            std::fprintf(summary.get(), "version=0x%02x%02x total=%u\n", m_version >> 8, m_version & 0xFF,
                         m_totalLength);
        for (int number = 1; number <= kBlockCount; ++number) {
            const Block& block = m_blocks[number];
            if (!block.announced && !block.started)
                continue;
            std::fprintf(summary.get(), "block%d enabled=%s refused=%s length=%u received=%zu checksum=%s\n",
                         number, block.enabled ? "yes" : "no", m_options.refused[number] ? "yes" : "no",
                         block.length, block.data.size(), checksumState(block));
        }
        // Closed by hand because buffered text may reach the disk only now, and FileCloser would
        // drop the error. fclose stands first so that it runs even when ok is already false.
        return std::fclose(summary.release()) == 0 && ok;
    }

private:
    // Every table starts the blocks afresh: data, lengths and start marks from before are
    // discarded. Entries may come in any order because each carries its block number; if a number
    // appears twice, the later entry wins.
    void readTable(const Report& report)
    {
        m_tableSeen = true;
        // The version has its high byte first, unlike the lengths and checksums, which have the
        // low byte first.
        m_version = static_cast<std::uint16_t>(report[2] << 8 | report[3]);
        m_totalLength = littleEndian(report, 4, 3);
        for (Block& block : m_blocks)
            block = Block();
        for (int i = 0; i < kBlockCount; ++i) {
            const std::size_t at = kTableEntryOffset + kTableEntrySize * static_cast<std::size_t>(i);
            // The low seven bits are the block number and the top bit is the enabled flag, so 0x83
            // is block 3, enabled. As the third entry it would start at 7 + 6 * 2 = 19, with its
            // length in bytes 20 to 22 and its checksum in 23 and 24. Numbers outside 1 to 8 are
            // skipped, since they would index outside m_blocks.
            const int number = report[at] & 0x7F;
            if (number < 1 || number > kBlockCount)
                continue;
            Block& block = m_blocks[number];
            block.announced = true;
            block.enabled = (report[at] & 0x80) != 0;
            block.length = littleEndian(report, at + 1, 3);
            block.checksum = static_cast<std::uint16_t>(littleEndian(report, at + 4, 2));
        }
    }

    bool startBlock(int number, Report& answer, std::string& why)
    {
        if (number < 1 || number > kBlockCount) {
            why = "block start for block " + std::to_string(number);
            return false;
        }
        // A refusal is still an answer, so this returns true. The block is not marked as started,
        // and data sent for it regardless ends up in unanswered.txt.
        if (m_options.refused[number]) {
            answer[0] = kAnswerRefused;
            return true;
        }
        // A start message restarts the block, as a controller rewriting it would.
        Block& block = m_blocks[number];
        // A block the table did not announce can be started as well, but its length is 0, so it is
        // complete at once and takes no data.
        block.started = true;
        block.data.clear();
        answer[0] = kAnswerGoOn;
        return true;
    }

    bool takeData(const Report& report, Report& answer, std::string& why)
    {
        const int number = report[1];
        if (number < 1 || number > kBlockCount) {
            why = "data for block " + std::to_string(number);
            return false;
        }
        Block& block = m_blocks[number];
        if (!block.started) {
            why = "data for block " + std::to_string(number) + " that was not started";
            return false;
        }
        // This test also protects the subtraction below: past it, data.size() is less than length,
        // so the unsigned difference cannot wrap.
        if (block.complete()) {
            why = "data for block " + std::to_string(number) + " beyond its length";
            return false;
        }
        // The last message of a block is only partly data, and the rest must not be stored. For a
        // length of 70 the first message gives 62 bytes and the second 8, which completes the
        // block and is answered 0xFE.
        const std::size_t remaining = block.length - block.data.size();
        const std::size_t count = remaining < kDataPerMessage ? remaining : kDataPerMessage;
        block.data.insert(block.data.end(), report.begin() + 2, report.begin() + 2 + count);
        answer[0] = block.complete() ? kAnswerBlockComplete : kAnswerGoOn;
        answer[1] = progressPercent();
        return true;
    }

    // With the default of two busy answers, the first finish message reports 100 * 1 / 3 = 33
    // percent, the second 66, and the third is answered as done with 100. The arithmetic is in
    // long long because finishBusy may be as large as INT_MAX.
    bool finish(Report& answer)
    {
        ++m_finishes;
        if (m_finishes <= m_options.finishBusy) {
            answer[0] = kAnswerBusy;
            answer[1] = static_cast<std::uint8_t>(100LL * m_finishes / (m_options.finishBusy + 1LL));
        } else {
            answer[0] = kAnswerDone;
            answer[1] = 100;
            m_doneSent = true;
        }
        return true;
    }

    // Of the data the block table announced for the enabled blocks.
    std::uint8_t progressPercent() const
    {
        std::uint64_t total = 0;
        std::uint64_t received = 0;
        for (const Block& block : m_blocks) {
            if (block.enabled)
                total += block.length;
            received += block.data.size();
        }
        // Covers a total of 0, which could not be divided by, and keeps the result within 100.
        // Otherwise the percentage is rounded down: 62 of 462 bytes give 13.
        if (total == 0 || received >= total)
            return 100;
        return static_cast<std::uint8_t>(received * 100 / total);
    }

    // A dash means that the block is not whole yet, when comparing its checksum would say nothing.
    static const char* checksumState(const Block& block)
    {
        if (!block.complete())
            return "-";
        return crc16Xmodem(block.data) == block.checksum ? "ok" : "bad";
    }

    // Complete: a table was accepted, every enabled block that was not
    // refused arrived whole with its checksum, and the finish phase ended.
    bool complete() const
    {
        if (!m_tableSeen || !m_doneSent)
            return false;
        for (int number = 1; number <= kBlockCount; ++number) {
            const Block& block = m_blocks[number];
            if (!block.enabled || m_options.refused[number])
                continue;
            if (!block.complete() || crc16Xmodem(block.data) != block.checksum)
                return false;
        }
        return true;
    }

    const Options& m_options;
    Block m_blocks[kBlockCount + 1];  // indexed by block number; 0 unused
    bool m_tableSeen = false;
    std::uint16_t m_version = 0;
    std::uint32_t m_totalLength = 0;
    int m_reports = 0;
    int m_finishes = 0;
    bool m_doneSent = false;
};

// Returns a non-blocking descriptor owned by the caller, or -1 with errno set for the message in
// main. Non-blocking matters because run() and writeAnswer() do their waiting in poll(), with a
// time limit.
int openDevice(const Options& options)
{
    if (!options.deviceIsSocket)
        return ::open(options.device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, since the copy below includes the
    // terminating zero.
    if (options.device.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, options.device.c_str(), options.device.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return -1;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return -1;
    // The socket becomes non-blocking only after connect(), so the connection is settled by the
    // time this function returns.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;
    return fd.release();
}

bool writeSmallFile(const std::string& path, const std::string& text)
{
    File file(std::fopen(path.c_str(), "w"));
    if (!file)
        return false;
    std::fputs(text.c_str(), file.get());
    return std::fclose(file.release()) == 0;
}

// Why a run stopped. The first three are normal ends and let the program exit with 0; the other
// two make it exit with 1.
enum class Ending { Idle, Terminated, PeerClosed, BadReport, Error };

const char* endingName(Ending ending)
{
    switch (ending) {
    case Ending::Idle: return "idle";
    case Ending::Terminated: return "terminated";
    case Ending::PeerClosed: return "closed";
    case Ending::BadReport: return "bad-report";
    case Ending::Error: return "error";
    }
    return "error";
}

// Runs the exchange: waits for a report, logs it, lets the Controller decide and sends the answer.
// It owns the three log files but only borrows the two descriptors, which must stay open until it
// is done.
class Session {
public:
    Session(const Options& options, int device, int signalPipe, File reports, File answers, File unanswered)
        : m_options(options), m_device(device), m_signalPipe(signalPipe), m_reports(std::move(reports)),
          m_answers(std::move(answers)), m_unanswered(std::move(unanswered)), m_controller(options)
    {
    }

    Ending run()
    {
        using Clock = std::chrono::steady_clock;
        const auto idleLimit = std::chrono::seconds(m_options.idleSeconds);
        auto lastReport = Clock::now();
        for (;;) {
            const auto idle = Clock::now() - lastReport;
            if (idle >= idleLimit)
                return Ending::Idle;
            // The cast rounds down, so with less than a millisecond left poll() would get 0 and
            // the loop would spin. The extra millisecond makes it sleep past the limit. A poll
            // that times out matches no branch below, and the test at the top of the loop then
            // ends the run.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - idle).count() + 1;
            pollfd fds[2] = {{m_device, POLLIN, 0}, {m_signalPipe, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(left));
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("gadget_controller: poll");
                return Ending::Error;
            }
            // Tested before the device so that a termination request wins over reports still
            // waiting. The byte need not be read, as the run ends here.
            if ((fds[1].revents & POLLIN) != 0)
                return Ending::Terminated;
            // Readable data comes before the hang-up test, so reports the peer sent just before
            // closing are still taken.
            if ((fds[0].revents & POLLIN) != 0) {
                Report report {};
                const ssize_t got = readReport(report);
                if (got < 0) {
                    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                        continue;
                    std::perror("gadget_controller: read");
                    return Ending::Error;
                }
                if (got == 0)
                    return Ending::PeerClosed;
                if (static_cast<std::size_t>(got) != kReportSize) {
                    std::fprintf(stderr, "gadget_controller: report of %zd bytes instead of %zu\n", got,
                                 kReportSize);
                    return Ending::BadReport;
                }
                // Set before the report is handled, so the answer delay and any wait for the host
                // to take the answer count towards the idle time.
                lastReport = Clock::now();
                if (!handle(report))
                    return Ending::Error;
            } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return Ending::PeerClosed;
            }
        }
    }

    // To be called after run(), with the ending it returned; that ending's name goes into the
    // summary.
    bool finish(Ending ending) const
    {
        return m_controller.writeResults(m_options.outputDir, endingName(ending), m_unansweredCount);
    }

private:
    // A Unix packet socket drops what does not fit silently unless asked for
    // the packet's real length, so an overlong packet also counts as wrong.
    ssize_t readReport(Report& report)
    {
        // MSG_TRUNC makes recv() return the real length of the packet while storing at most 64
        // bytes, so a packet of 80 bytes returns 80 and fails the size check in run().
        if (m_options.deviceIsSocket)
            return ::recv(m_device, report.data(), kReportSize, MSG_TRUNC);
        return ::read(m_device, report.data(), kReportSize);
    }

    // Returns false only when the answer could not be sent, which ends the run. A report without
    // an answer is noted and the session goes on.
    bool handle(const Report& report)
    {
        // Logged before anything else, so the report is on record even if answering it fails.
        record(m_reports.get(), report);
        Report answer {};
        std::string why;
        if (!m_controller.handle(report, answer, why)) {
            ++m_unansweredCount;
            // Each earlier report raised one of the two counters, and this one has just been
            // added, so their sum is its position in reports.hex. After three answered reports, a
            // first unanswered one is report 4.
            std::fprintf(m_unanswered.get(), "report %d (0x%02x): %s\n", m_unansweredCount + m_answerCount,
                         report[0], why.c_str());
            std::fflush(m_unanswered.get());
            return true;
        }
        if (m_options.answerDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.answerDelayMs));
        if (!writeAnswer(answer))
            return false;
        // Counted and logged only once written, so answers.hex holds no answer that failed to go
        // out.
        ++m_answerCount;
        record(m_answers.get(), answer);
        return true;
    }

    // Flushed line by line, so the logs can be followed during a run and survive the process being
    // killed.
    static void record(std::FILE* file, const Report& report)
    {
        std::fprintf(file, "%s\n", toHex(report).c_str());
        std::fflush(file);
    }

    // One write must take the whole report, as the rest of a split one would arrive as a report of
    // its own; a short write is therefore an error and is not continued. When the device is full
    // it waits for up to the idle time per poll, then gives up.
    bool writeAnswer(const Report& answer)
    {
        for (;;) {
            const ssize_t sent = ::write(m_device, answer.data(), kReportSize);
            if (sent == static_cast<ssize_t>(kReportSize))
                return true;
            if (sent >= 0) {
                std::fprintf(stderr, "gadget_controller: short write: %zd bytes\n", sent);
                return false;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                std::perror("gadget_controller: write");
                return false;
            }
            // The host has not fetched the previous answer yet.
            pollfd fds[1] = {{m_device, POLLOUT, 0}};
            const int ready = ::poll(fds, 1, m_options.idleSeconds * 1000);
            if (ready == 0) {
                std::fprintf(stderr, "gadget_controller: the host took no answer for %d s\n", m_options.idleSeconds);
                return false;
            }
            // After an interrupted or successful poll the loop simply tries the write again.
            if (ready < 0 && errno != EINTR) {
                std::perror("gadget_controller: poll for write");
                return false;
            }
        }
    }

    const Options& m_options;
    int m_device;
    int m_signalPipe;
    File m_reports;
    File m_answers;
    File m_unanswered;
    Controller m_controller;
    int m_unansweredCount = 0;
    int m_answerCount = 0;
};

File openRecord(const std::string& dir, const char* name)
{
    const std::string path = dir + "/" + name;
    File file(std::fopen(path.c_str(), "w"));
    if (!file)
        std::fprintf(stderr, "gadget_controller: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        usage();
        return 2;
    }
    // A folder that already exists is used as it is. Only the last level of the path is created,
    // so its parent must exist.
    if (::mkdir(options.outputDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "gadget_controller: cannot create %s: %s\n", options.outputDir.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (!writeSmallFile(options.outputDir + "/pid", std::to_string(::getpid()) + "\n")) {
        std::fprintf(stderr, "gadget_controller: cannot write the pid file\n");
        return 2;
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::perror("gadget_controller: pipe");
        return 2;
    }
    Fd signalRead(pipeFds[0]);
    Fd signalWrite(pipeFds[1]);
    // Set before the handlers are installed, because a signal arriving earlier would find -1 and
    // its byte would never be written. The pipe's two owners are declared before the session and
    // so outlive it.
    g_signalPipeWrite = signalWrite.get();
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // SIGPIPE is ignored by now, so writing to a peer that has gone returns an error. The session
    // can then end in order and still write its results.
    Fd device(openDevice(options));
    if (device.get() < 0) {
        std::fprintf(stderr, "gadget_controller: cannot open %s: %s\n", options.device.c_str(), std::strerror(errno));
        return 2;
    }

    // Mode "w" empties the logs of an earlier run in the same folder.
    File reports = openRecord(options.outputDir, "reports.hex");
    File answers = openRecord(options.outputDir, "answers.hex");
    File unanswered = openRecord(options.outputDir, "unanswered.txt");
    if (!reports || !answers || !unanswered)
        return 2;
    // Written last, when the device and all logs are open, so whoever waits for this file can
    // start sending as soon as it appears.
    if (!options.readyFile.empty() && !writeSmallFile(options.readyFile, "ready\n")) {
        std::fprintf(stderr, "gadget_controller: cannot write %s\n", options.readyFile.c_str());
        return 2;
    }

    Session session(options, device.get(), signalRead.get(), std::move(reports), std::move(answers),
                    std::move(unanswered));
    const Ending ending = session.run();
    // Results are written after failed runs as well, with the ending named in the summary. A
    // normal ending whose results could not be saved still exits with 1.
    const bool written = session.finish(ending);
    if (!written)
        std::fprintf(stderr, "gadget_controller: cannot write the results in %s\n", options.outputDir.c_str());
    const bool clean = ending == Ending::Idle || ending == Ending::Terminated || ending == Ending::PeerClosed;
    return clean && written ? 0 : 1;
}
