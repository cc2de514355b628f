/*
 * Writes the run's messages, progress and result, either as text for people or as one JSON object
 * per line. Callers go through say, event, notice, progress and result, which choose the form by
 * m_json and all end in write(), where a stream that has failed once is skipped from then on. A
 * drawn bar leaves the cursor in the middle of a line, so the other text paths call endProgress()
 * first. The static helpers turn an engine failure into a sentence or into JSON fields, without
 * touching a report's state.
 */
#include "CliReport.h"

#include "CliText.h"
#include "ProgramName.h"

namespace
{
using Failure = UpdateEngine::Failure;

// For short patterns only: snprintf cuts the text at 127 characters. A pattern that uses just the
// first number leaves the second as a surplus argument, which printf ignores.
std::string format(const char* pattern, int a, int b = 0)
{
    char text[128];
    std::snprintf(text, sizeof(text), pattern, a, b);
    return text;
}

// Names for the JSON "step" field, the same in each language, so scripts can match them.
const char* stepName(Failure::Step step)
{
    switch (step)
    {
        case Failure::Step::none: return "none";
        case Failure::Step::start: return "start";
        case Failure::Step::blockTable: return "block-table";
        case Failure::Step::blockStart: return "block-start";
        case Failure::Step::data: return "data";
        case Failure::Step::finish: return "finish";
    }
    return "none";
}

const char* causeName(Failure::Cause cause)
{
    switch (cause)
    {
        case Failure::Cause::none: return "none";
        case Failure::Cause::answer: return "answer";
        case Failure::Cause::timeLimit: return "time-limit";
        case Failure::Cause::controllerChanged: return "controller-changed";
        case Failure::Cause::notSent: return "not-sent";
        case Failure::Cause::stopped: return "stopped";
        case Failure::Cause::fileChanged: return "file-changed";
        case Failure::Cause::threadNotStarted: return "no-thread";
    }
    return "none";
}

using cli::Text;
using cli::words;

// A phrase that describe() sets into its sentence about the cause. For data the message number
// comes before the block number; fill() works from left to right, so the text in each language has
// to keep that order.
std::string stepInWords(const Failure& failure)
{
    switch (failure.step)
    {
        case Failure::Step::none: return words(Text::stepTransfer);
        case Failure::Step::start: return words(Text::stepStart);
        case Failure::Step::blockTable: return words(Text::stepBlockTable);
        case Failure::Step::blockStart: return words(Text::stepBlockStart, { std::to_string(failure.block) });
        case Failure::Step::data:
            return words(Text::stepData, { std::to_string(failure.message), std::to_string(failure.block) });
        case Failure::Step::finish: return words(Text::stepFinish);
    }
    return words(Text::stepTransfer);
}
}

// The streams are borrowed and never closed here, so they must outlive the report. JSON turns the
// bar off even on a terminal, as its carriage returns would break up the lines.
CliReport::CliReport(std::FILE* out, std::FILE* err, bool json, bool barOnTerminal)
    : m_out(out), m_err(err), m_json(json), m_bar(barOnTerminal && ! json)
{
}

bool CliReport::write(std::FILE* stream, const std::string& text)
{
    // Each stream has its own flag, so a closed output pipe does not silence the error stream.
    bool& broken = stream == m_err ? m_errBroken : m_outBroken;
    if (broken)
        return false;
    // fputs may only fill a buffer; the flush sends the line on at once and brings out a failure
    // that fputs could not see.
    if (std::fputs(text.c_str(), stream) < 0 || std::fflush(stream) != 0)
    {
        broken = true;
        return false;
    }
    return true;
}

void CliReport::notice(const std::string& name, const std::string& text)
{
    if (m_json)
    {
        event("notice", { { "notice", name }, { "text", text } });
        return;
    }
    // The bar is on the other stream, but both may show on the same terminal.
    endProgress();
    write(m_err, std::string(programName()) + ": " + text + "\n");
}

void CliReport::result(int exitStatus, const std::string& outcome, const std::vector<Field>& fields,
                       const std::string& text, Said said)
{
    if (m_resultSaid)
        return;
    // Set before anything is written, so a second outcome is dropped whole even if writing the
    // first one failed.
    m_resultSaid = true;
    endProgress();
    // In JSON an error's text therefore appears twice: here on the error stream and as "text" in
    // the event.
    if (said == Said::asError && ! text.empty())
        write(m_err, std::string(programName()) + ": " + text + "\n");
    else if (! m_json && ! text.empty())
        write(m_out, text + "\n");
    if (! m_json)
        return;
    // The exit status is a bare number and comes first: a version result starts
    // {"event":"result","exit":0,"outcome":"version" and goes on with the caller's fields.
    std::vector<Field> all { { "exit", std::to_string(exitStatus), true }, { "outcome", outcome } };
    all.insert(all.end(), fields.begin(), fields.end());
    if (! text.empty())
        all.push_back({ "text", text });
    event("result", all);
}

void CliReport::say(const std::string& text)
{
    if (m_json)
        return;
    endProgress();
    write(m_out, text + "\n");
}

void CliReport::event(const std::string& name, const std::vector<Field>& fields)
{
    if (! m_json)
        return;
    std::string line = "{\"event\":" + quoted(name);
    // A number's value is copied unchecked, so the caller has to supply valid JSON digits.
    for (const Field& field : fields)
        line += "," + quoted(field.key) + ":" + (field.number ? field.value : quoted(field.value));
    line += "}\n";
    write(m_out, line);
}

void CliReport::progress(double fraction)
{
    // The controller's own figure can fall back when the finish phase
    // begins; what the user is shown only goes forward.
    const int percent = juce::jlimit(0, 100, static_cast<int>(fraction * 100.0));
    // After 0.424 has shown 42, a fall to 0.40 and a repeated 42 are both skipped. The starting
    // value of -1 lets the first 0% through.
    if (percent <= m_lastPercent)
        return;
    m_lastPercent = percent;

    if (m_json)
        event("progress", { { "percent", std::to_string(percent), true } });
    else if (m_bar)
    {
        constexpr int kWidth = 40;
        // Rounds down: at 37%, 37 * 40 / 100 gives 14 marks and leaves 26 dashes, so the bar is
        // full only at 100%.
        const int filled = percent * kWidth / 100;
        char label[16];
        std::snprintf(label, sizeof(label), "] %3d%%", percent);
        // The carriage return draws over the previous bar, and the fixed width of "%3d" makes each
        // one cover the last completely. If the write fails, no bar counts as drawn and no line
        // end is owed.
        m_barDrawn = write(m_out, "\r" + words(Text::updatingLabel) + " [" + std::string(static_cast<size_t>(filled), '#')
                                      + std::string(static_cast<size_t>(kWidth - filled), '-') + label);
    }
    else
        write(m_out, cli::labelled(words(Text::updatingLabel), std::to_string(percent) + "%") + "\n");
}

void CliReport::endProgress()
{
    // Without a drawn bar this does nothing, so callers need not know whether there is one.
    if (! m_barDrawn)
        return;
    m_barDrawn = false;
    write(m_out, "\n");
}

std::string CliReport::describe(const Failure& failure)
{
    const std::string step = stepInWords(failure);
    switch (failure.cause)
    {
        // The answer's code is shown as at least two hex digits, so 10 reads 0x0A; fields() gives
        // the same code in decimal.
        case Failure::Cause::answer: return words(Text::causeAnswer, { format("0x%02X", failure.code), step });
        case Failure::Cause::timeLimit:
            return words(Text::causeTimeLimit, { step, cli::duration(failure.limitMs) });
        case Failure::Cause::controllerChanged: return words(Text::causeControllerChanged, { step });
        case Failure::Cause::notSent: return words(Text::causeNotSent, { step });
        case Failure::Cause::stopped: return words(Text::causeStopped, { step });
        case Failure::Cause::fileChanged: return words(Text::causeFileChanged, { step });
        case Failure::Cause::threadNotStarted: return words(Text::causeNoThread);
        case Failure::Cause::none: break;
    }
    return words(Text::causeUnknown);
}

std::vector<CliReport::Field> CliReport::fields(const Failure& failure)
{
    std::vector<Field> result { { "step", stepName(failure.step) }, { "cause", causeName(failure.cause) } };
    // Block and message are left out unless above 0, so a script must not expect them in each
    // failure.
    if (failure.block > 0)
        result.push_back({ "block", std::to_string(failure.block), true });
    if (failure.message > 0)
        result.push_back({ "message", std::to_string(failure.message), true });
    if (failure.cause == Failure::Cause::answer)
        result.push_back({ "code", std::to_string(failure.code), true });
    if (failure.cause == Failure::Cause::timeLimit)
        result.push_back({ "limit_ms", std::to_string(failure.limitMs), true });
    return result;
}

std::string CliReport::quoted(const std::string& text)
{
    std::string result = "\"";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            result += std::string("\\") + c;
        else if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += "\\t";
        else if (byte < 0x20)
            result += format("\\u%04x", byte);
        else
            result += c;
    }
    return result + "\"";
}
