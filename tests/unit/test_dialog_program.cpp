// How a file dialog that is a program of its own (kdialog, zenity) ends, as
// the window learns it: the path it printed, a cancel, or a failure of the
// program, after which the window opens the next chooser instead of taking
// it for a cancel. Each case is a small shell script playing the dialog.

#include "DialogProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace
{
using Outcome = DialogProgram::Outcome;

struct EndCase
{
    const char* name;
    const char* script;
    Outcome outcome;
    const char* file;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

const char* spelled(Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::chosen: return "chosen";
        case Outcome::cancelled: return "cancelled";
        case Outcome::failed: return "failed";
    }
    return "?";
}

struct Ended
{
    Outcome outcome;
    juce::File file;
};

// Runs the script as the dialog, on the message loop, until it is told.
std::optional<Ended> endOf(const std::string& script)
{
    std::optional<Ended> told;
    auto dialog = DialogProgram::start({ "sh", "-c", script }, { "QMX_TEST_DIALOG=1" },
                                       [&told](Outcome outcome, const juce::File& file) {
                                           told = Ended { outcome, file };
                                       });
    if (dialog == nullptr)
        return told;
    // The script ends at once; the limit only turns a program that is never
    // seen to end into a failure.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!told && std::chrono::steady_clock::now() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return told;
}

class DialogProgramEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(DialogProgramEnd, ToldOnceAsTheProgramEnded)
{
    const EndCase& c = GetParam();
    const auto ended = endOf(c.script);
    ASSERT_TRUE(ended.has_value()) << "never told";
    EXPECT_STREQ(spelled(ended->outcome), spelled(c.outcome));
    EXPECT_EQ(ended->file.getFullPathName().toStdString(), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogProgramEnd,
    ::testing::Values(
        EndCase { "PathPrinted", "echo '/home/dj/Downloads/QMX-T4_UP.upd'", Outcome::chosen,
                  "/home/dj/Downloads/QMX-T4_UP.upd" },
        EndCase { "PathWithSpacesAndMoreLines", "printf '/home/dj/Down loads/QMX-T4_UP.UPD\\nmore\\n'",
                  Outcome::chosen, "/home/dj/Down loads/QMX-T4_UP.UPD" },
        EndCase { "CancelledWithStatusOne", "exit 1", Outcome::cancelled, "" },
        EndCase { "NothingPrinted", "exit 0", Outcome::cancelled, "" },
        EndCase { "RelativePathPrinted", "echo QMX-T4_UP.upd", Outcome::cancelled, "" },
        EndCase { "PathPrintedThenCancelled", "echo /tmp/QMX-T4_UP.upd; exit 1", Outcome::cancelled, "" },
        EndCase { "StatusOfItsOwnErrors", "echo /tmp/QMX-T4_UP.upd; exit 255", Outcome::failed, "" },
        EndCase { "CouldNotShow", "echo 'cannot connect to the display' >&2; exit 3", Outcome::failed, "" },
        EndCase { "Crashed", "kill -SEGV $$", Outcome::failed, "" },
        EndCase { "EnvironmentGiven", "[ \"$QMX_TEST_DIALOG\" = 1 ] && echo /tmp/a.upd || exit 4",
                  Outcome::chosen, "/tmp/a.upd" }),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

TEST(DialogProgramStart, ProgramNotFoundIsNoDialog)
{
    auto dialog = DialogProgram::start({ "qmx-no-such-dialog-program" }, {}, [](Outcome, const juce::File&) {});
    EXPECT_EQ(dialog, nullptr);
}
} // namespace
