#include "EngineFixture.h"

// upd-inspect runs the updater's own check: it accepts exactly the files the
// updater accepts, and says why it rejects one.
namespace
{
struct InspectCase
{
    const char* name;
    void (*apply)(UpdBuilder&);
    int exitCode;
    const char* reason; // expected on stderr when rejected
};

struct InspectRun
{
    int exitCode = -1;
    juce::String output;
};

InspectRun inspect(const juce::File& file)
{
    juce::ChildProcess process;
    InspectRun run;
    if (! process.start(juce::StringArray { QMX_UPD_INSPECT, file.getFullPathName() },
                        juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish(10000);
    run.exitCode = static_cast<int>(process.getExitCode());
    return run;
}
}

class UpdInspect : public EngineFixture, public testing::WithParamInterface<InspectCase>
{
};

TEST_P(UpdInspect, AgreesWithTheUpdater)
{
    const InspectCase& c = GetParam();
    UpdBuilder builder;
    c.apply(builder);
    writeUpdateFile(builder);
    createComponent();

    const InspectRun run = inspect(folder.getChildFile(UpdateFile::kFileName));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(run.exitCode == 0, component->getFileValid() == 1);
    EXPECT_TRUE(run.output.contains(c.reason)) << run.output;
}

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
    const InspectRun run = inspect(juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("qmx-missing", ".upd", false));
    EXPECT_EQ(run.exitCode, 2);
}
