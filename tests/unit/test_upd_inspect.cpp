/*
 * Starts the built upd-inspect program as a child process and compares its exit status and output
 * with what each table row expects. The first suite writes one update file, lets both the
 * updater's engine and upd-inspect judge it, and requires the same verdict. The command-line suite
 * goes through fork and exec instead, because it needs a chosen working folder and the two output
 * streams kept apart. In these tables 0 stands for success, 1 for a rejected file and 2 for a file
 * that cannot be read or a wrong command line.
 */
#include "WindowFixture.h"

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// upd-inspect runs the updater's own check: it accepts exactly the files the
// updater accepts, and says why it rejects one.
namespace
{
struct InspectCase
{
    const char* name;
    // Alters a default builder before the file is written. A plain function pointer is enough
    // because the lambdas in the table capture nothing.
    void (*apply)(UpdBuilder&);
    int exitCode;
    // For an accepted file this is matched too: the "Valid" row expects the version line.
    const char* reason; // expected on stderr when rejected
};

// upd-inspect is built into bin/ beside the test program.
const std::string& inspectorPath()
{
    // Built once and kept for the whole run, so the reference returned, and pointers into its
    // text, stay valid for later callers.
    static const std::string path = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                        .getSiblingFile("bin")
                                        .getChildFile("upd-inspect")
                                        .getFullPathName()
                                        .toStdString();
    return path;
}

struct InspectRun
{
    // Stays -1 when the process cannot be started, which matches no status expected in the tables.
    int exitCode = -1;
    juce::String output;
};

// Collects stdout and stderr into one text, so a caller cannot tell which stream a message came
// from.
InspectRun inspect(const juce::File& file)
{
    juce::ChildProcess process;
    InspectRun run;
    if (! process.start(juce::StringArray { inspectorPath().c_str(), file.getFullPathName() },
                        juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    // Reading comes before waiting: a child that fills the pipe would otherwise block on writing
    // and not finish.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(10000);
    run.exitCode = static_cast<int>(process.getExitCode());
    return run;
}
}

class UpdInspect : public WindowFixture, public testing::WithParamInterface<InspectCase>
{
};

TEST_P(UpdInspect, AgreesWithTheUpdater)
{
    const InspectCase& c = GetParam();
    UpdBuilder builder;
    c.apply(builder);
    // The file must be in place before the component is created, as the engine's verdict is read
    // below without any further step.
    writeUpdateFile(builder);
    createComponent();

    const InspectRun run = inspect(folder.getChildFile(UpdateFile::kFileName));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(run.exitCode == 0, component->getEngine().getFileValid() == 1);
    EXPECT_TRUE(run.output.contains(c.reason)) << run.output;
}

// The builder counts blocks from 0 and the messages count from 1, so damage at(2) is reported as
// "block 3".
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdInspect,
    testing::Values(
        InspectCase { "Valid", [](UpdBuilder& b) { b.version(123); }, 0, "version: 1.23" },
        InspectCase { "BadChecksum", [](UpdBuilder& b) { b.at(2).corruptChecksum = true; }, 1,
                      "block 3: a block's checksum does not match its data" },
        InspectCase { "BadTag", [](UpdBuilder& b) { b.at(6).tag = "QMX-T5 "; }, 1,
                      "block 7: a block record does not carry the model tag" },
        InspectCase { "LengthPastEnd", [](UpdBuilder& b) { b.at(7).lengthOverride = 0xFFFFFFFF; }, 1,
                      "block 8: the file ends inside a block record" },
        InspectCase { "Version000", [](UpdBuilder& b) { b.version(0); }, 1, "the version digits give 0 or less" }),
    [](const testing::TestParamInfo<InspectCase>& param) { return param.param.name; });

TEST(UpdInspectFile, UnreadableFileGivesTwo)
{
    const ScratchFolder scratch("qmx-missing");
    ASSERT_TRUE(scratch.isValid());
    const InspectRun run = inspect(scratch.getChildFile("missing.upd"));
    EXPECT_EQ(run.exitCode, 2);
}

// The command line: options, the end of options, and every reason the file
// cannot be read, each with its exit status and on the right stream.
namespace
{
// Unlike InspectRun, keeps the two streams apart, so a test can require one of them to be empty.
struct CommandRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads until end of file or an error. On a pipe, end of file comes only when every write end is
// closed.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// Runs upd-inspect with the arguments in the given folder.
CommandRun runInspect(const std::vector<std::string>& arguments, const juce::File& folder)
{
    CommandRun run;
    // Everything the child needs is made before the fork.
    const std::string where = folder.getFullPathName().toStdString();
    // execv takes pointers to non-const char. They point into strings owned by inspectorPath() and
    // the caller, which outlive the call. The program's path is a full one, so the child's change
    // of folder does not affect it.
    std::vector<char*> argv { const_cast<char*>(inspectorPath().c_str()) };
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    // Close-on-exec applies to these descriptors but not to the copies dup2 makes, so the new
    // program keeps just its stdout and stderr.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        // Status 127 marks a child that never became upd-inspect. _exit skips the exit handlers
        // and stream flushing inherited from the test program.
        if (::chdir(where.c_str()) != 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its own write ends by now; with them open this read would never reach
    // end of file.
    run.out = readAll(out[0]);
    run.err = readAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    // A failed fork or a child ended by a signal leaves exitCode at -1.
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

struct CommandCase
{
    const char* name;
    std::vector<std::string> arguments; // "VALID" is a valid update file in the folder
    int exitCode;
    const char* out; // expected within stdout; empty: stdout stays empty
    const char* err; // expected as the one line on stderr; empty: stderr stays empty
};

class UpdInspectCommandLine : public testing::TestWithParam<CommandCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        folder = scratch.get();
        // A folder with an update file's name, so that it is refused for what it is and not for
        // its name.
        ASSERT_TRUE(folder.getChildFile("sub.upd").createDirectory());
        const std::vector<std::uint8_t> valid = UpdBuilder().version(204).build();
        ASSERT_TRUE(folder.getChildFile("VALID").replaceWithData(valid.data(), valid.size()));
        // Begins with a dash, so it can be named only after "--".
        ASSERT_TRUE(folder.getChildFile("-dash.upd").replaceWithData(valid.data(), valid.size()));
    }
    ScratchFolder scratch { "qmx-inspect" };
    juce::File folder;
};
}

TEST_P(UpdInspectCommandLine, ExitStatusAndStreams)
{
    const CommandCase& c = GetParam();
    const CommandRun run = runInspect(c.arguments, folder);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // An empty expectation needs its own check, since find("") succeeds on any text.
    if (c.out[0] == '\0')
    {
        EXPECT_EQ(run.out, "");
    }
    else
    {
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    }
    if (c.err[0] == '\0')
    {
        EXPECT_EQ(run.err, "");
    }
    else
    {
        // rfind from position 0 can match only at the very start, so this is a "starts with" test.
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        if (c.exitCode == 2 && std::string(c.err).find("cannot read") != std::string::npos)
        {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

// File names here are relative and resolve in the fixture's folder, where the child runs.
// "VALID/x.upd" uses a regular file as a folder, which gives "Not a directory" instead of "No such
// file or directory".
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdInspectCommandLine,
    testing::Values(
        CommandCase { "Help", { "--help" }, 0, "usage: upd-inspect [--] FILE", "" },
        CommandCase { "ShortHelp", { "-h" }, 0, "usage: upd-inspect [--] FILE", "" },
        CommandCase { "HelpWinsOverAFile", { "VALID", "--help" }, 0, "usage: upd-inspect", "" },
        CommandCase { "Version", { "--version" }, 0, "upd-inspect " JUCE_APPLICATION_VERSION_STRING "\n", "" },
        CommandCase { "UnknownLongOption", { "--verbose", "VALID" }, 2, "", "upd-inspect: unknown option --verbose" },
        CommandCase { "UnknownShortOption", { "-x" }, 2, "", "upd-inspect: unknown option -x" },
        CommandCase { "NoFile", {}, 2, "", "usage: upd-inspect [--] FILE" },
        CommandCase { "TwoFiles", { "VALID", "VALID" }, 2, "", "upd-inspect: only one file" },
        CommandCase { "ValidFile", { "VALID" }, 0, "version: 2.04", "" },
        CommandCase { "DoubleDashEndsOptions", { "--", "-dash.upd" }, 0, "accepted", "" },
        CommandCase { "OptionAfterDoubleDashIsAFile", { "--", "--help" }, 2, "",
                      "upd-inspect: cannot read --help: No such file or directory" },
        CommandCase { "Folder", { "sub.upd" }, 2, "", "upd-inspect: cannot read sub.upd: Is a directory" },
        CommandCase { "Missing", { "nothing.upd" }, 2, "",
                      "upd-inspect: cannot read nothing.upd: No such file or directory" },
        CommandCase { "InsideAFile", { "VALID/x.upd" }, 2, "", "upd-inspect: cannot read VALID/x.upd: Not a directory" }),
    [](const testing::TestParamInfo<CommandCase>& param) { return param.param.name; });
