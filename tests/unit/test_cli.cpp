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

// The rows below are plain aggregates filled by position, so a field added anywhere but at the end
// shifts the values of the rows that are already there.
struct OptionsCase
{
    const char* name;
    std::vector<const char*> arguments;
    Action action;
    // Null also switches the check of the file off, so a row without a file says nothing about
    // what updateFile then holds.
    const char* file;  // relative to the start folder; null: none
    int waitSeconds;
    bool yes;
    bool json;
    Problem problem;
    // The word the error quotes back, without the option it was joined to: "--wait=86401" gives
    // "86401". It is empty where there is no word to quote, as for a trailing "--language".
    const char* problemArgument;
    // The default lets most rows leave the language out. It stands for no language asked for, and
    // a code that is not known leaves it at -1 as well. Other values index kLanguageNames: "ja" is
    // 11.
    int language = -1;
};

// Help wins over a file given before it, and the first problem met is the one told: "--force"
// without any file is an unknown option, not a missing file.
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
    // The program's name takes the first place, as in a real argv, so that the row's own arguments
    // begin at index 1.
    std::vector<const char*> argv { "qmx-update" };
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // The folder need not exist: getChildFile only joins paths, and the expected path is built
    // from the same start folder.
    const juce::File start("/srv/updates");

    const CliOptions options = parseCliOptions(static_cast<int>(argv.size()), argv.data(), start);

    EXPECT_EQ(options.action, c.action);
    if (c.file != nullptr)
    {
        EXPECT_EQ(options.updateFile, start.getChildFile(c.file));
    }
    // For help, version and usage errors these two go unchecked. The NoFile row passes "--yes" and
    // still lists false, so its value there is a filler and not an expectation.
    if (c.action == Action::update || c.action == Action::list)
    {
        EXPECT_EQ(options.waitSeconds, c.waitSeconds);
        EXPECT_EQ(options.yes, c.yes);
    }
    // From here on the checks hold for usage errors too, because the error itself is told in the
    // format and language the line asked for: "--force --json --language fr" must still give json
    // and language 1.
    EXPECT_EQ(options.json, c.json);
    EXPECT_EQ(options.language, c.language);
    EXPECT_EQ(options.problem, c.problem);
    EXPECT_EQ(options.problemArgument, c.problemArgument);
}

// The name becomes part of the test's name, so googletest needs it to be unique in the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, CliOptionsTable, testing::ValuesIn(kOptionsCases),
                         [](const testing::TestParamInfo<OptionsCase>& param) { return std::string(param.param.name); });

struct FailureCase
{
    const char* name;
    Failure failure;
    const char* words;
};

// The numbers of a Failure are the block, the data message, the controller's answer and the time
// limit in milliseconds. The block comes before the message, while the sentence says them the
// other way round: { 2, 7, -1, 700 } reads "data message 7 of block 2 within 700 ms". The answer
// is -1 where none came.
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
    // The language is shared by the whole process, and the expected words are English, so it is
    // set here instead of relying on what an earlier test left.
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
    // The stream writes to memory that it allocates itself. The text and size variables can be
    // relied on only after a flush or close, and the buffer is the caller's to free.
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        // The third argument selects JSON, and the fourth leaves the bar off. The inner block ends
        // the report's life before the stream it writes to is closed.
        CliReport report(out, out, true, false);
        for (const double progress : { 0.0, 0.5, 0.5, 0.99, 0.91, 1.0 })
            report.progress(progress);
    }
    std::fclose(out);
    // The size bounds the copy, which must be made before the buffer is freed on the next line.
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
// The position is the language number that cli::speak and TxtLoader::Load take, so the order
// matters. The names end up in test names and therefore have no spaces. A new locale needs an
// entry here, since a missing one would be a null pointer.
const char* const kLanguageNames[kLocaleCount] = { "English", "French", "German", "Spanish",
                                                   "Italian", "Dutch", "Russian", "Portuguese",
                                                   "SimplifiedChinese", "TraditionalChinese", "Korean", "Japanese" };

// The %s and %d of a text, in order.
std::string conversionsOf(const juce::String& text)
{
    std::string found;
    // Stopping one short of the end keeps a final '%' from reading past the text. The inner
    // increment steps over the character after the '%', so "%%" counts once. "block %d of %s"
    // gives "ds", which makes a swapped order show up as a difference.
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
    // Both arrays span the full text table because the loader fills it from the start and the ids
    // index it directly. Only the command line's own ids are then looked at.
    juce::String english[TxtLoader::kTextCount];
    juce::String translated[TxtLoader::kTextCount];
    TxtLoader::Load(0u, FLG_STR, english, static_cast<int>(TxtLoader::kTextCount));
    TxtLoader::Load(language, FLG_STR, translated, static_cast<int>(TxtLoader::kTextCount));
    // kEndText is one past the last id. The checks do not stop at the first bad text, so one run
    // lists them all, with their ids.
    for (unsigned id = cli::kFirstText; id < cli::kEndText; ++id)
    {
        // Trimming makes a text of nothing but blanks count as missing. For English this is the
        // check that matters, since the next one compares the text with itself.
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
    // The letter and the word are fetched after the language is set, so they are that language's
    // own. Blanks and a carriage return around the answer do not count against it.
    for (const std::string& yes : { cli::words(cli::Text::yesLetter), cli::words(cli::Text::yesWord),
                                    std::string("y"), std::string("YES"), std::string(" Yes \r") })
        EXPECT_TRUE(cli::meansYes(yes)) << yes;
    // A bare Enter is a no, and the whole answer has to match: beginning with a yes, as "yes
    // please" and "yy" do, is not enough.
    for (const std::string& no : { std::string(), std::string("n"), std::string("no"), std::string("yes please"),
                                   std::string("yy") })
        EXPECT_FALSE(cli::meansYes(no)) << no;
    cli::speak(0);
}

// The end of the range is exclusive, so the parameters are 0 to kLocaleCount - 1, each a valid
// index into kLanguageNames.
INSTANTIATE_TEST_SUITE_P(Cli, CliTexts, testing::Range(0u, kLocaleCount),
                         [](const testing::TestParamInfo<unsigned>& param) { return kLanguageNames[param.param]; });

TEST(CliFill, ConversionsTakeTheArgumentsInOrderAndNothingBeyond)
{
    EXPECT_EQ(cli::fill("from %s to %s", { "1.01", "1.23" }), "from 1.01 to 1.23");
    EXPECT_EQ(cli::fill("message %d of block %d", { "2", "3" }), "message 2 of block 3");
    // A conversion with no argument left becomes empty text.
    EXPECT_EQ(cli::fill("%s and %s", { "one" }), "one and ");
    // Inserted text is not searched for conversions again, so an argument that holds "%s" stays as
    // it is. Surplus arguments are dropped.
    EXPECT_EQ(cli::fill("%s", { "%s%d", "unused" }), "%s%d");
    // Only "%s" and "%d" are conversions; a '%' followed by anything else is ordinary text.
    EXPECT_EQ(cli::fill("100% sure, %x", {}), "100% sure, %x");
}

TEST(CliLanguage, CodesNameTheTwelveLanguages)
{
    EXPECT_EQ(cli::languageOfCode("en"), 0);
    EXPECT_EQ(cli::languageOfCode("FR"), 1);
    EXPECT_EQ(cli::languageOfCode("zh-hans"), 8);
    EXPECT_EQ(cli::languageOfCode("ja"), 11);
    // Two languages share "zh", so without the script part it names neither. Letter case does not
    // matter, as "FR" shows, but a language's full name is not a code.
    EXPECT_EQ(cli::languageOfCode("zh"), -1);
    EXPECT_EQ(cli::languageOfCode("english"), -1);
    EXPECT_EQ(cli::languageOfCode(""), -1);
}
}

namespace
{
// How each language writes a time and a name with what it has: the
// language's own units and separator, wherever the command line shows one.
struct WritingCase
{
    unsigned language;
    const char* seconds;      // 10000 ms
    const char* milliseconds; // 700 ms
    const char* labelled;     // "a" and "b"
};

// The literals are split before "b" because 'b' is a hexadecimal digit and would otherwise be read
// as part of the escape before it. Spacing belongs to what is tested: row 1 has a space before the
// colon, and row 10 has none between number and unit.
const WritingCase kWritingCases[] = {
    { 0, "10 s", "700 ms", "a: b" },
    { 1, "10 s", "700 ms", "a : b" },
    { 2, "10 s", "700 ms", "a: b" },
    { 3, "10 s", "700 ms", "a: b" },
    { 4, "10 s", "700 ms", "a: b" },
    { 5, "10 s", "700 ms", "a: b" },
    { 6, "10 \xD1\x81", "700 \xD0\xBC\xD1\x81", "a: b" },
    { 7, "10 s", "700 ms", "a: b" },
    { 8, "10 \xE7\xA7\x92", "700 \xE6\xAF\xAB\xE7\xA7\x92", "a\xEF\xBC\x9A" "b" },
    { 9, "10 \xE7\xA7\x92", "700 \xE6\xAF\xAB\xE7\xA7\x92", "a\xEF\xBC\x9A" "b" },
    { 10, "10\xEC\xB4\x88", "700\xEB\xB0\x80\xEB\xA6\xAC\xEC\xB4\x88", "a: b" },
    { 11, "10 \xE7\xA7\x92", "700 \xE3\x83\x9F\xE3\x83\xAA\xE7\xA7\x92", "a\xEF\xBC\x9A" "b" },
};

class CliWriting : public testing::TestWithParam<WritingCase>
{
protected:
    void SetUp() override { cli::speak(static_cast<int>(GetParam().language)); }
    // TearDown runs even when a fatal assertion leaves the test body early, so the shared language
    // goes back to English for the tests that follow.
    void TearDown() override { cli::speak(0); }
};

TEST_P(CliWriting, TimesAndSeparatorsAreTheLanguages)
{
    const WritingCase& c = GetParam();
    EXPECT_EQ(cli::duration(10000), c.seconds);
    EXPECT_EQ(cli::duration(700), c.milliseconds);
    EXPECT_EQ(cli::labelled("a", "b"), c.labelled);
}

// A time limit the controller missed is said in the language's units.
TEST_P(CliWriting, AMissedTimeLimitIsSaidInTheLanguagesUnits)
{
    const Failure silent { Failure::Step::blockStart, Failure::Cause::timeLimit, 4, 0, -1, 10000 };
    const Failure silentData { Failure::Step::data, Failure::Cause::timeLimit, 2, 7, -1, 700 };
    // Only the time is searched for, because the rest of the sentence is translated and this table
    // does not hold it.
    EXPECT_NE(CliReport::describe(silent).find(GetParam().seconds), std::string::npos) << CliReport::describe(silent);
    EXPECT_NE(CliReport::describe(silentData).find(GetParam().milliseconds), std::string::npos)
        << CliReport::describe(silentData);
}

// Without a bar (not on a terminal), each step of the progress is a line:
// the label, the separator, the percentage.
TEST_P(CliWriting, AProgressLineTakesTheLanguagesSeparator)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        // With JSON and the bar both off, the report writes plain lines of text.
        CliReport report(out, out, false, false);
        report.progress(0.5);
    }
    std::fclose(out);
    const std::string line(text, size);
    std::free(text);
    const std::string labelled = GetParam().labelled;
    // Dropping the one-byte "a" and "b" leaves the separator, however many bytes it has: "a : b"
    // is five bytes long, so substr(1, 3) gives " : ".
    const std::string separator = labelled.substr(1, labelled.size() - 2);
    EXPECT_EQ(line, cli::words(cli::Text::updatingLabel) + separator + "50%\n");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliWriting, testing::ValuesIn(kWritingCases),
                         [](const testing::TestParamInfo<WritingCase>& param) {
                             // The language's name serves as the test's name, so a second row for
                             // the same language would repeat it, which googletest refuses.
                             return kLanguageNames[param.param.language];
                         });

// The yes word of Spanish and Italian carries an accent that a keyboard
// may not type: it is taken without it, but not with another accent.
struct YesCase
{
    unsigned language;
    std::vector<std::string> yes;
    std::vector<std::string> no;
};

// The accent appears both within a single letter and as a separate mark after a plain "i", and
// both spellings are a yes. Languages 3 and 4 mirror each other: the accent one takes is refused
// by the other. Outer blanks are ignored, but "s i" is a no. English's yes works under German too,
// while German's "ja" is a no under English.
const YesCase kYesCases[] = {
    { 3,
      { "s\xC3\xAD", "si", "SI", "Si", "S\xC3\x8D", "si\xCC\x81", " si " },
      { "s\xC3\xAC", "s\xC3\xAF", "sii", "s i", "sim", "si\xCC\x80", "\xC3\xAD" } },
    { 4,
      { "s\xC3\xAC", "si", "SI", "S\xC3\x8C", "si\xCC\x80" },
      { "s\xC3\xAD", "si\xCC\x81", "sii", "s\xC3\xAC\xC3\xAC" } },
    // Elsewhere an accent is no more a yes than another letter.
    { 1, { "oui", "OUI", "o" }, { "o\xC3\xB9i", "ou\xC3\xAF", "si", "s\xC3\xAD" } },
    { 7, { "sim", "SIM", "s" }, { "s\xC3\xADm", "si", "s\xC3\xAD" } },
    { 0, { "yes", "y" }, { "si", "s\xC3\xAD", "y\xC3\xA9s", "ja" } },
    { 2, { "ja", "j", "yes" }, { "si", "j\xC3\xA4" } },
};

class CliYes : public testing::TestWithParam<YesCase>
{
protected:
    void TearDown() override { cli::speak(0); }
};

TEST_P(CliYes, AnAccentMayBeLeftOutButNotChanged)
{
    cli::speak(static_cast<int>(GetParam().language));
    for (const std::string& answer : GetParam().yes)
        EXPECT_TRUE(cli::meansYes(answer)) << answer;
    for (const std::string& answer : GetParam().no)
        EXPECT_FALSE(cli::meansYes(answer)) << answer;
}

INSTANTIATE_TEST_SUITE_P(Cli, CliYes, testing::ValuesIn(kYesCases),
                         [](const testing::TestParamInfo<YesCase>& param) {
                             return kLanguageNames[param.param.language];
                         });

// A controller the user may not open: at the machine (or where logind says
// nothing) the rule is missing; away from it, the rule cannot help, and the
// words say what does. Scripts tell the two apart by the reason.
struct PermissionCase
{
    // These rows need names of their own because several share a language.
    const char* name;
    unsigned language;
    LocalSession session;
    const char* words;
    // This is for scripts, so it stays the same in every language: the German row for a user who
    // is away expects the same reason as the English one.
    const char* reason;
};

// An unknown session gets the same words and reason as one at the machine; only a session known to
// be away is told otherwise. The literals are split before "ffnen" and "ber" because their first
// letters are hexadecimal digits that the escape would swallow.
const PermissionCase kPermissionCases[] = {
    { "AtTheMachine", 0, LocalSession::atTheMachine,
      "no permission to open the controller (/dev/hidraw2): install the udev rule 70-qmx-t4.rules, as the README says",
      "permission" },
    { "Unknown", 0, LocalSession::unknown,
      "no permission to open the controller (/dev/hidraw2): install the udev rule 70-qmx-t4.rules, as the README says",
      "permission" },
    { "Away", 0, LocalSession::away,
      "no permission to open the controller (/dev/hidraw2): the udev rule grants it only to the user at this "
      "computer's own screen and keyboard, in the session in front, not over ssh or a remote desktop; run this "
      "program there, as root, or after an administrator has given your group access with the rule the README shows",
      "permission-no-local-session" },
    { "GermanAtTheMachine", 2, LocalSession::atTheMachine,
      "keine Berechtigung, den Controller (/dev/hidraw2) zu \xC3\xB6" "ffnen: Installieren Sie die udev-Regel "
      "70-qmx-t4.rules, wie in der README beschrieben",
      "permission" },
    { "GermanAway", 2, LocalSession::away,
      "keine Berechtigung, den Controller (/dev/hidraw2) zu \xC3\xB6" "ffnen: Die udev-Regel gew\xC3\xA4hrt sie nur "
      "dem Benutzer an Bildschirm und Tastatur dieses Computers, in der Sitzung im Vordergrund, nicht \xC3\xBC" "ber "
      "ssh oder einen entfernten Desktop; starten Sie dieses Programm dort, als root oder nachdem ein Administrator "
      "Ihrer Gruppe mit der Regel aus der README Zugriff gegeben hat",
      "permission-no-local-session" },
};

class CliPermission : public testing::TestWithParam<PermissionCase>
{
protected:
    void TearDown() override { cli::speak(0); }
};

TEST_P(CliPermission, SaysWhatCanLetTheUserIn)
{
    cli::speak(static_cast<int>(GetParam().language));
    EXPECT_EQ(cli::noPermissionWords("/dev/hidraw2", GetParam().session), GetParam().words);
    // The reason is a C string, so its characters are compared; EXPECT_EQ would compare the two
    // pointers.
    EXPECT_STREQ(cli::noPermissionReason(GetParam().session), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliPermission, testing::ValuesIn(kPermissionCases),
                         [](const testing::TestParamInfo<PermissionCase>& param) {
                             return std::string(param.param.name);
                         });
}
