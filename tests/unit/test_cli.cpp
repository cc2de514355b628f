// qmx-update's command line and the words it reports with.
#include "CliOptions.h"
#include "CliReport.h"
#include "CliText.h"
#include "Table.h"
#include "TxtLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Action = CliOptions::Action;
using Problem = CliOptions::Problem;
using Failure = UpdateEngine::Failure;

struct OptionsCase
{
    const char* name;
    std::vector<const char*> arguments;
    Action action;
    const char* file;  // relative to the start folder; null: none
    int waitSeconds;
    bool yes;
    bool json;
    Problem problem;
    const char* problemArgument;
    int language = -1;
};

const OptionsCase kOptionsCases[] = {
    { "FileOnly", { "QMX-T4_UP.upd" }, Action::update, "QMX-T4_UP.upd", 0, false, false, Problem::none, "" },
    { "EveryOption", { "--yes", "--json", "--wait", "30", "--language", "ja", "a.upd" }, Action::update, "a.upd", 30,
      true, true, Problem::none, "", 11 },
    { "WaitAndLanguageJoined", { "-y", "--wait=5", "--language=ZH-hant", "a.upd" }, Action::update, "a.upd", 5, true,
      false, Problem::none, "", 9 },
    { "DashFileAfterEnd", { "--", "-a.upd" }, Action::update, "-a.upd", 0, false, false, Problem::none, "" },
    { "List", { "--list", "--json" }, Action::list, nullptr, 0, false, true, Problem::none, "" },
    { "Help", { "a.upd", "--help" }, Action::help, nullptr, 0, false, false, Problem::none, "" },
    { "Version", { "--version" }, Action::version, nullptr, 0, false, false, Problem::none, "" },
    { "NoFile", { "--yes" }, Action::usageError, nullptr, 0, false, false, Problem::noFileGiven, "" },
    { "TwoFiles", { "a.upd", "b.upd" }, Action::usageError, nullptr, 0, false, false, Problem::oneFileOnly, "" },
    { "ListWithFile", { "--list", "a.upd" }, Action::usageError, nullptr, 0, false, false, Problem::listTakesNoFile,
      "" },
    { "WaitWithoutSeconds", { "a.upd", "--wait" }, Action::usageError, nullptr, 0, false, false,
      Problem::waitNeedsSeconds, "" },
    { "WaitNotANumber", { "--wait", "soon", "a.upd" }, Action::usageError, nullptr, 0, false, false, Problem::waitRange,
      "soon" },
    { "WaitNegative", { "--wait", "-1", "a.upd" }, Action::usageError, nullptr, 0, false, false, Problem::waitRange,
      "-1" },
    { "WaitTooLong", { "--wait=86401", "a.upd" }, Action::usageError, nullptr, 0, false, false, Problem::waitRange,
      "86401" },
    { "UnknownOption", { "--force", "a.upd" }, Action::usageError, nullptr, 0, false, false, Problem::unknownOption,
      "--force" },
    { "UnknownLanguage", { "--language", "klingon", "a.upd" }, Action::usageError, nullptr, 0, false, false,
      Problem::unknownLanguage, "klingon" },
    { "LanguageWithoutCode", { "a.upd", "--language" }, Action::usageError, nullptr, 0, false, false,
      Problem::unknownLanguage, "" },
    // The error is told as the whole line asks, options after it included.
    { "ErrorToldInJsonAndFrench", { "--force", "--json", "--language", "fr" }, Action::usageError, nullptr, 0, false,
      true, Problem::unknownOption, "--force", 1 },
};

class CliOptionsTable : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(CliOptionsTable, ReadsTheCommandLine)
{
    const OptionsCase& c = GetParam();
    std::vector<const char*> argv { "qmx-update" };
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const juce::File start("/srv/updates");

    const CliOptions options = parseCliOptions(static_cast<int>(argv.size()), argv.data(), start);

    EXPECT_EQ(options.action, c.action);
    if (c.file != nullptr)
    {
        EXPECT_EQ(options.updateFile, start.getChildFile(c.file));
    }
    if (c.action == Action::update || c.action == Action::list)
    {
        EXPECT_EQ(options.waitSeconds, c.waitSeconds);
        EXPECT_EQ(options.yes, c.yes);
    }
    EXPECT_EQ(options.json, c.json);
    EXPECT_EQ(options.language, c.language);
    EXPECT_EQ(options.problem, c.problem);
    EXPECT_EQ(options.problemArgument, c.problemArgument);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliOptionsTable, testing::ValuesIn(kOptionsCases),
                         [](const testing::TestParamInfo<OptionsCase>& param) { return std::string(param.param.name); });

struct FailureCase
{
    const char* name;
    Failure failure;
    const char* words;
};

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
    cli::speak(0);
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
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        CliReport report(out, out, true, false);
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

namespace
{
const char* const kLanguageNames[kLocaleCount] = { "English", "French", "German", "Spanish",
                                                   "Italian", "Dutch", "Russian", "Portuguese",
                                                   "SimplifiedChinese", "TraditionalChinese", "Korean", "Japanese" };

// The %s and %d of a text, in order.
std::string conversionsOf(const juce::String& text)
{
    std::string found;
    for (int i = 0; i + 1 < text.length(); ++i)
        if (text[i] == '%')
            found += text[++i];
    return found;
}

class CliTexts : public testing::TestWithParam<unsigned>
{
};

// The texts are filled by position: a translation that drops, adds or
// swaps a conversion would put a path where a version belongs.
TEST_P(CliTexts, EveryTextIsThereWithTheConversionsEnglishHas)
{
    const unsigned language = GetParam();
    juce::String english[TxtLoader::kTextCount];
    juce::String translated[TxtLoader::kTextCount];
    TxtLoader::Load(0u, FLG_STR, english, static_cast<int>(TxtLoader::kTextCount));
    TxtLoader::Load(language, FLG_STR, translated, static_cast<int>(TxtLoader::kTextCount));
    for (unsigned id = cli::kFirstText; id < cli::kEndText; ++id)
    {
        EXPECT_TRUE(translated[id].trim().isNotEmpty()) << "text id " << id;
        EXPECT_EQ(conversionsOf(translated[id]), conversionsOf(english[id]))
            << "text id " << id << ": " << translated[id] << " / " << english[id];
    }
}

// Each language's own yes, and English's, whatever the letter case; any
// other answer is no.
TEST_P(CliTexts, OnlyAYesMeansYes)
{
    cli::speak(static_cast<int>(GetParam()));
    for (const std::string& yes : { cli::words(cli::Text::yesLetter), cli::words(cli::Text::yesWord),
                                    std::string("y"), std::string("YES"), std::string(" Yes \r") })
        EXPECT_TRUE(cli::meansYes(yes)) << yes;
    for (const std::string& no : { std::string(), std::string("n"), std::string("no"), std::string("yes please"),
                                   std::string("yy") })
        EXPECT_FALSE(cli::meansYes(no)) << no;
    cli::speak(0);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliTexts, testing::Range(0u, kLocaleCount),
                         [](const testing::TestParamInfo<unsigned>& param) { return kLanguageNames[param.param]; });

TEST(CliFill, ConversionsTakeTheArgumentsInOrderAndNothingBeyond)
{
    EXPECT_EQ(cli::fill("from %s to %s", { "1.01", "1.23" }), "from 1.01 to 1.23");
    EXPECT_EQ(cli::fill("message %d of block %d", { "2", "3" }), "message 2 of block 3");
    EXPECT_EQ(cli::fill("%s and %s", { "one" }), "one and ");
    EXPECT_EQ(cli::fill("%s", { "%s%d", "unused" }), "%s%d");
    EXPECT_EQ(cli::fill("100% sure, %x", {}), "100% sure, %x");
}

TEST(CliLanguage, CodesNameTheTwelveLanguages)
{
    EXPECT_EQ(cli::languageOfCode("en"), 0);
    EXPECT_EQ(cli::languageOfCode("FR"), 1);
    EXPECT_EQ(cli::languageOfCode("zh-hans"), 8);
    EXPECT_EQ(cli::languageOfCode("ja"), 11);
    EXPECT_EQ(cli::languageOfCode("zh"), -1);
    EXPECT_EQ(cli::languageOfCode("english"), -1);
    EXPECT_EQ(cli::languageOfCode(""), -1);
}
}
