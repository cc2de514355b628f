// qmx-update's command line and the words it reports with.
#include "CliOptions.h"
#include "CliReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Action = CliOptions::Action;
using Failure = UpdateEngine::Failure;

// One command line and the result that parsing it must give. The test compares the file only when
// it is not null, and the wait and the two flags only for update and list; in other rows those
// fields are filler. "NoFile" passes --yes yet holds false.
struct OptionsCase
{
    // Becomes part of the gtest name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::vector<const char*> arguments;
    Action action;
    const char* file;  // relative to the start folder; null: none
    int waitSeconds;
    bool yes;
    bool json;
    const char* problem; // part of the usage error
};

// Some rows pin down precedence: --help wins over a file given before it, "--" turns "-a.upd" from
// an option into a file, and "-1" after --wait is read as its value, so the error quotes it.
const OptionsCase kOptionsCases[] = {
    { "FileOnly", { "QMX-T4_UP.upd" }, Action::update, "QMX-T4_UP.upd", 0, false, false, "" },
    { "EveryOption", { "--yes", "--json", "--wait", "30", "a.upd" }, Action::update, "a.upd", 30, true, true, "" },
    { "WaitJoined", { "-y", "--wait=5", "a.upd" }, Action::update, "a.upd", 5, true, false, "" },
    { "DashFileAfterEnd", { "--", "-a.upd" }, Action::update, "-a.upd", 0, false, false, "" },
    { "List", { "--list", "--json" }, Action::list, nullptr, 0, false, true, "" },
    { "Help", { "a.upd", "--help" }, Action::help, nullptr, 0, false, false, "" },
    { "Version", { "--version" }, Action::version, nullptr, 0, false, false, "" },
    { "NoFile", { "--yes" }, Action::usageError, nullptr, 0, false, false, "no update file" },
    { "TwoFiles", { "a.upd", "b.upd" }, Action::usageError, nullptr, 0, false, false, "only one" },
    { "ListWithFile", { "--list", "a.upd" }, Action::usageError, nullptr, 0, false, false, "--list takes no" },
    { "WaitWithoutSeconds", { "a.upd", "--wait" }, Action::usageError, nullptr, 0, false, false, "needs a number" },
    { "WaitNotANumber", { "--wait", "soon", "a.upd" }, Action::usageError, nullptr, 0, false, false, "'soon'" },
    { "WaitNegative", { "--wait", "-1", "a.upd" }, Action::usageError, nullptr, 0, false, false, "'-1'" },
    { "WaitTooLong", { "--wait=86401", "a.upd" }, Action::usageError, nullptr, 0, false, false, "'86401'" },
    { "UnknownOption", { "--force", "a.upd" }, Action::usageError, nullptr, 0, false, false, "unknown option --force" },
};

class CliOptionsTable : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(CliOptionsTable, ReadsTheCommandLine)
{
    const OptionsCase& c = GetParam();
    // Stands in for the program name, so the real arguments start at index 1, as in main.
    std::vector<const char*> argv { "qmx-update" };
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const juce::File start("/srv/updates");

    // The vector has no null after its last element, unlike main's argv, so the parser has to stop
    // at the count.
    const CliOptions options = parseCliOptions(static_cast<int>(argv.size()), argv.data(), start);

    EXPECT_EQ(options.action, c.action);
    if (c.file != nullptr)
    {
        // A relative name resolves against the start folder: "a.upd" becomes /srv/updates/a.upd.
        // Only paths are compared, so neither has to exist.
        EXPECT_EQ(options.updateFile, start.getChildFile(c.file));
    }
    if (c.action == Action::update || c.action == Action::list)
    {
        EXPECT_EQ(options.waitSeconds, c.waitSeconds);
        EXPECT_EQ(options.yes, c.yes);
        EXPECT_EQ(options.json, c.json);
    }
    EXPECT_NE(options.problem.find(c.problem), std::string::npos) << options.problem;
}

INSTANTIATE_TEST_SUITE_P(Cli, CliOptionsTable, testing::ValuesIn(kOptionsCases),
                         [](const testing::TestParamInfo<OptionsCase>& param) { return std::string(param.param.name); });

struct FailureCase
{
    const char* name;
    // Filled by position: step, cause, block, message, code, limit in milliseconds. The last four
    // are plain integers, so swapping them in a row would still compile.
    Failure failure;
    const char* words;
};

// A code of -1 means that no answer came. The two time-limit rows fix the unit: 10000 reads "10
// s", but 700 stays "700 ms".
const FailureCase kFailureCases[] = {
    { "RefusedTable", { Failure::Step::blockTable, Failure::Cause::answer, 0, 0, 0x05, 0 },
      "the controller answered 0x05 to the block table" },
    { "SilentBlockStart", { Failure::Step::blockStart, Failure::Cause::timeLimit, 4, 0, -1, 10000 },
      "the controller did not answer the start of block 4 within 10 s" },
    { "SilentDataShortLimit", { Failure::Step::data, Failure::Cause::timeLimit, 2, 7, -1, 700 },
      "the controller did not answer data message 7 of block 2 within 700 ms" },
    { "Pulled", { Failure::Step::data, Failure::Cause::controllerChanged, 8, 1, -1, 0 },
      "the controller was unplugged, or another plugged in, at data message 1 of block 8" },
    { "FinishNotSent", { Failure::Step::finish, Failure::Cause::notSent, 0, 0, -1, 0 },
      "the finish phase could not be sent to the controller" },
    { "FileChanged", { Failure::Step::blockStart, Failure::Cause::fileChanged, 3, 0, -1, 0 },
      "the update file changed on disk before the start of block 3 was sent" },
    { "Stopped", { Failure::Step::data, Failure::Cause::stopped, 1, 2, -1, 0 },
      "the update was stopped at data message 2 of block 1" },
};

class CliFailureWords : public testing::TestWithParam<FailureCase>
{
};

TEST_P(CliFailureWords, SayWhereAndWhy)
{
    // The whole sentence has to match, not just a part as with usage errors.
    EXPECT_EQ(CliReport::describe(GetParam().failure), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliFailureWords, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST(CliReportJson, QuotesEveryCharacterThatJsonMust)
{
    EXPECT_EQ(CliReport::quoted("a \"b\" \\c\n\t\x01/é"), "\"a \\\"b\\\" \\\\c\\n\\t\\u0001/é\"");
}

TEST(CliReportJson, ProgressEventsOnlyGoForward)
{
    char* text = nullptr;
    size_t size = 0;
    // The stream allocates and grows the buffer itself. Text and size are reliable only after a
    // flush or close, and the caller must free the buffer.
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        // Both stream arguments are the same, so a stray line on either would break the
        // comparison. The inner scope destroys the report before the stream is closed.
        CliReport report(out, out, true, false);
        // Six values give four lines: the repeated 0.5 and the step back from 0.99 to 0.91 must
        // print nothing, while the initial 0 must still be reported.
        for (const double progress : { 0.0, 0.5, 0.5, 0.99, 0.91, 1.0 })
            report.progress(progress);
    }
    std::fclose(out);
    const std::string lines(text, size);
    std::free(text);
    EXPECT_EQ(lines, "{\"event\":\"progress\",\"percent\":0}\n"
                     "{\"event\":\"progress\",\"percent\":50}\n"
                     "{\"event\":\"progress\",\"percent\":99}\n"
                     "{\"event\":\"progress\",\"percent\":100}\n");
}
}
