// A file that arrives while the updater runs (dropped on the window, chosen,
// handed over by a second start): where it is taken, what the screen shows
// then, and that a transfer once started keeps the file it was sent from.
#include "EngineFixture.h"
#include "ScratchFolder.h"

#include "Loader.h"

#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Status = MainComponent::UpdaterStatus_t;
using Problem = MainComponent::FileProblem;

// Where the user is when the file arrives.
enum class From
{
    language,     // the language screen, with a sound file beside the program
    fileError,    // after OK with a damaged file beside the program
    notFound,     // after OK with no file beside the program
    noController, // after OK with a sound file and no controller
    ready,        // after OK with a sound file and the controller attached
};

enum class Arriving
{
    sound,   // version 2.04
    damaged, // one block's checksum is wrong
    missing, // the named file does not exist
};

class TakeFile : public EngineFixture
{
protected:
    // A file somewhere else than beside the program, as a download is.
    juce::File arrivingFile(Arriving kind)
    {
        const juce::File file = elsewhere.getChildFile("firmware 2.04.upd");
        if (kind == Arriving::missing)
            return file;
        UpdBuilder builder;
        builder.version(204);
        if (kind == Arriving::damaged)
            builder.at(2).corruptChecksum = true;
        EXPECT_TRUE(builder.writeTo(file.getFullPathName().toStdString()));
        return file;
    }

    void bringTo(From from, bool controller = true)
    {
        if (from != From::notFound)
        {
            UpdBuilder builder;
            if (from == From::fileError)
                builder.at(5).corruptChecksum = true;
            writeUpdateFile(builder);
        }
        if (controller && from != From::noController)
            attachController(0x0101);
        createComponent();
        if (from != From::language)
            clickOk();
    }

    ScratchFolder elsewhere { "qmx-take-file" };
};

struct TakeCase
{
    const char* name;
    From from;
    Arriving arriving;
    int status;
    int fileValid;
    Problem problem;
};

class TakeFileCases : public TakeFile, public testing::WithParamInterface<TakeCase>
{
};

// The file is checked as at start-up and the screen follows: a sound file
// leads on as "OK" on the language screen does (the language screen itself
// stays until the user confirms it), a damaged or missing one shows why.
TEST_P(TakeFileCases, FileIsCheckedAndTheScreenFollows)
{
    const TakeCase& c = GetParam();
    bringTo(c.from);
    const juce::File file = arrivingFile(c.arriving);

    EXPECT_TRUE(component->takeUpdateFile(file));

    EXPECT_EQ(component->getUpdateFile(), file);
    EXPECT_EQ(component->getStatus(), c.status);
    EXPECT_EQ(component->getFileValid(), c.fileValid);
    EXPECT_EQ(component->getFileProblem(), c.problem);
    EXPECT_EQ(component->getFileVersion(), c.fileValid == 1 ? 204 : -1);
    if (c.status == Status::UPDATER_READY && c.fileValid == 1)
    {
        const juce::String versions = component->getTextBlocks().back().text;
        EXPECT_EQ(versions, "Current Version: Ver. 1.01\nUpdate Version: Ver. 2.04");
        EXPECT_TRUE(component->getOkButton()->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeFileCases,
    testing::Values(
        TakeCase { "LanguageSound", From::language, Arriving::sound, Status::UPDATER_SELECT_LANGUAGE, 1, Problem::none },
        TakeCase { "LanguageDamaged", From::language, Arriving::damaged, Status::UPDATER_SELECT_LANGUAGE, 0,
                   Problem::damaged },
        TakeCase { "LanguageMissing", From::language, Arriving::missing, Status::UPDATER_SELECT_LANGUAGE, 0,
                   Problem::notFound },
        // The link was opened for a damaged file and took no controller; a
        // sound file must let it find the one attached.
        TakeCase { "FileErrorSound", From::fileError, Arriving::sound, Status::UPDATER_READY, 1, Problem::none },
        TakeCase { "FileErrorMissing", From::fileError, Arriving::missing, Status::UPDATER_NO_DEVICE, 0,
                   Problem::notFound },
        TakeCase { "NotFoundSound", From::notFound, Arriving::sound, Status::UPDATER_READY, 1, Problem::none },
        TakeCase { "NotFoundDamaged", From::notFound, Arriving::damaged, Status::UPDATER_NO_DEVICE, 0,
                   Problem::damaged },
        TakeCase { "NoControllerSound", From::noController, Arriving::sound, Status::UPDATER_NO_DEVICE, 1,
                   Problem::none },
        TakeCase { "NoControllerDamaged", From::noController, Arriving::damaged, Status::UPDATER_NO_DEVICE, 0,
                   Problem::damaged },
        TakeCase { "ReadySound", From::ready, Arriving::sound, Status::UPDATER_READY, 1, Problem::none },
        TakeCase { "ReadyDamaged", From::ready, Arriving::damaged, Status::UPDATER_READY, 0, Problem::damaged },
        TakeCase { "ReadyMissing", From::ready, Arriving::missing, Status::UPDATER_READY, 0, Problem::notFound }),
    [](const testing::TestParamInfo<TakeCase>& param) { return param.param.name; });

// What is not a readable regular file is "not found", as a missing file is,
// not damaged; and a pipe must not keep the window waiting for a writer.
struct NotAFileCase
{
    const char* name;
    std::function<bool(const juce::File&)> make;
    bool needsPermissions = false; // meaningless for a user who reads every file
};

class TakeNotAFile : public TakeFile, public testing::WithParamInterface<NotAFileCase>
{
};

TEST_P(TakeNotAFile, IsNotFound)
{
    bringTo(From::ready);
    const juce::File file = elsewhere.getChildFile("QMX-T4_UP.upd");
    ASSERT_TRUE(GetParam().make(file));
    if (GetParam().needsPermissions && ::access(file.getFullPathName().toRawUTF8(), R_OK) == 0)
        GTEST_SKIP() << "this user reads files without read permission";

    EXPECT_TRUE(component->takeUpdateFile(file));
    EXPECT_EQ(component->getFileValid(), 0);
    EXPECT_EQ(component->getFileProblem(), Problem::notFound);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeNotAFile,
    testing::Values(NotAFileCase { "Folder", [](const juce::File& f) { return f.createDirectory().wasOk(); } },
                    NotAFileCase { "Pipe", [](const juce::File& f) {
                                      return ::mkfifo(f.getFullPathName().toRawUTF8(), 0600) == 0;
                                  } },
                    NotAFileCase { "NoReadPermission", [](const juce::File& f) {
                                      UpdBuilder builder;
                                      return builder.writeTo(f.getFullPathName().toStdString())
                                          && ::chmod(f.getFullPathName().toRawUTF8(), 0200) == 0;
                                  }, true }),
    [](const testing::TestParamInfo<NotAFileCase>& param) { return param.param.name; });

// With a damaged file no controller is taken; once a sound file has come, a
// controller plugged in later is found.
TEST_F(TakeFile, ControllerPluggedInAfterASoundFileIsFound)
{
    bringTo(From::fileError, false);
    ASSERT_TRUE(component->takeUpdateFile(arrivingFile(Arriving::sound)));
    EXPECT_EQ(component->getStatus(), Status::UPDATER_NO_DEVICE);

    device = std::make_unique<SimDevice>(hid, sim, 0x100, 0x0101);
    device->plugLater();
    EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_READY));
    EXPECT_EQ(component->getDeviceVersion(), 101);
}

// The transfer sends the file that was taken, not the one beside the program.
TEST_F(TakeFile, TransferSendsTheTakenFile)
{
    bringTo(From::ready);
    UpdBuilder taken;
    taken.version(204).block(0, UpdBuilder::pattern(40, 300)).block(6, UpdBuilder::pattern(41, 77), false);
    const juce::File file = elsewhere.getChildFile("taken.upd");
    ASSERT_TRUE(taken.writeTo(file.getFullPathName().toStdString()));
    ASSERT_TRUE(component->takeUpdateFile(file));

    ASSERT_EQ(runTransfer(), Status::UPDATER_COMPLETE);
    for (int i = 0; i < 8; ++i)
    {
        const auto& block = taken.at(i);
        EXPECT_EQ(sim.reassembled(i + 1), block.enabled ? block.data : std::vector<std::uint8_t> {}) << "block " << i + 1;
    }
}

struct RefusalCase
{
    const char* name;
    bool runToTheEnd;
    bool failing;
};

class TakeFileRefused : public TakeFile, public testing::WithParamInterface<RefusalCase>
{
};

// Once Start has been pressed the file stays: while the thread runs, and on
// the final screen.
TEST_P(TakeFileRefused, FileIsRefusedOnceATransferHasStarted)
{
    const RefusalCase& c = GetParam();
    if (! c.runToTheEnd)
        startUpdateThread = [](juce::Thread&) { return true; }; // started, and never ends
    if (c.failing)
        sim.setFault(SimController::Step::blockTable, 0, SimController::Fault::wrongCode);
    bringTo(From::ready);
    if (c.runToTheEnd)
        ASSERT_EQ(runTransfer(), c.failing ? Status::UPDATER_FAILED : Status::UPDATER_COMPLETE);
    else
        clickOk();
    const int status = component->getStatus();
    const juce::File before = component->getUpdateFile();

    EXPECT_FALSE(component->takeUpdateFile(arrivingFile(Arriving::sound)));

    EXPECT_EQ(component->getUpdateFile(), before);
    EXPECT_EQ(component->getFileVersion(), 123);
    EXPECT_EQ(component->getStatus(), status);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeFileRefused,
                         testing::Values(RefusalCase { "WhileRunning", false, false },
                                         RefusalCase { "AfterComplete", true, false },
                                         RefusalCase { "AfterFailed", true, true }),
                         [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });
}
