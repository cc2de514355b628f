#pragma once

#include "UpdateEngine.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// What qmx-update tells its user: lines and a progress bar for people, in
// the spoken language; for scripts (--json) one JSON object per line, each
// with an "event", whose keys and values stay English and whose "text"
// carries the person's words. Every run ends with one "result" event.
// A stream that can no longer be written (a closed pipe, a terminal gone)
// is written no more; the run goes on without it.
class CliReport
{
public:
    // A JSON event line's fields, in order; a value given as a number is
    // written bare, any other is quoted.
    struct Field
    {
        std::string key;
        std::string value;
        bool number = false;
    };

    CliReport(std::FILE* out, std::FILE* err, bool json, bool barOnTerminal);

    bool json() const { return m_json; }

    // A line for people on the output; nothing in JSON.
    void say(const std::string& text);
    // A JSON event line; nothing for people.
    void event(const std::string& name, const std::vector<Field>& fields);
    // News that changes nothing for the run: for people "name: text" on the
    // error stream on a line of its own, never inside a drawn bar; in JSON a
    // "notice" event with the notice's name and the text.
    void notice(const std::string& name, const std::string& text);
    // The end of the run, reported once: in JSON the "result" event with
    // exit, outcome, the fields and the text; for people the text, on the
    // output after a success or a decision, as "name: text" on the error
    // stream (also in JSON) after anything else.
    enum class Said { onOutput, asError };
    void result(int exitStatus, const std::string& outcome, const std::vector<Field>& fields,
                const std::string& text, Said said);
    // The transfer's progress, 0 to 1: a bar redrawn on a terminal, a line
    // per whole percent otherwise, an event per whole percent in JSON.
    void progress(double fraction);
    // Ends a bar that is being drawn.
    void endProgress();

    // Where and why a transfer failed, in the spoken language.
    static std::string describe(const UpdateEngine::Failure& failure);
    // The failure's fields for a JSON event.
    static std::vector<Field> fields(const UpdateEngine::Failure& failure);
    // text as a JSON string, quotes included.
    static std::string quoted(const std::string& text);

private:
    // Writes and flushes; false, and nothing more on that stream, once a
    // write to it has failed.
    bool write(std::FILE* stream, const std::string& text);

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_json;
    bool m_bar;
    bool m_barDrawn = false;
    bool m_resultSaid = false;
    int m_lastPercent = -1;
    bool m_outBroken = false;
    bool m_errBroken = false;
};
