// A file that arrives while the updater runs (dropped on the window, chosen,
// handed over by a second start): where it is taken, what the screen shows
// then, and that a transfer once started keeps the file it was sent from.
#include "ScratchFolder.h"
#include "WindowFixture.h"

#include "Loader.h"

#include <algorithm>
#include <cstdlib>
#include <fnmatch.h>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using Status = UpdateEngine::UpdaterStatus_t;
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

class TakeFile : public WindowFixture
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
        createWithChooser();
        if (from != From::language)
            clickOk();
        // Without a file the chooser opens; the user cancels it.
        if (from == From::notFound && ! chooserRequests.empty())
            chosen(juce::File());
    }

    // The component with a chooser that records each request and keeps its
    // answer for the test to give.
    void createWithChooser()
    {
        chooseFile = [this](const juce::String& title, const juce::File& start, const juce::String& pattern,
                            MainComponent::Environment::FileChosen done) {
            chooserRequests.push_back({ title, start, pattern });
            chosen = std::move(done);
        };
        createComponent();
    }

    struct ChooserRequest
    {
        juce::String title;
        juce::File start;
        juce::String pattern;
    };
    std::vector<ChooserRequest> chooserRequests;
    MainComponent::Environment::FileChosen chosen;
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

    EXPECT_TRUE(component->getEngine().takeUpdateFile(file));

    EXPECT_EQ(component->getEngine().getUpdateFile(), file);
    EXPECT_EQ(component->getEngine().getStatus(), c.status);
    EXPECT_EQ(component->getEngine().getFileValid(), c.fileValid);
    EXPECT_EQ(component->getEngine().getFileProblem(), c.problem);
    EXPECT_EQ(component->getEngine().getFileVersion(), c.fileValid == 1 ? 204 : -1);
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

    EXPECT_TRUE(component->getEngine().takeUpdateFile(file));
    EXPECT_EQ(component->getEngine().getFileValid(), 0);
    EXPECT_EQ(component->getEngine().getFileProblem(), Problem::notFound);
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
    ASSERT_TRUE(component->getEngine().takeUpdateFile(arrivingFile(Arriving::sound)));
    EXPECT_EQ(component->getEngine().getStatus(), Status::UPDATER_NO_DEVICE);

    device = std::make_unique<SimDevice>(hid, sim, 0x100, 0x0101);
    device->plugLater();
    EXPECT_TRUE(pumpUntilStatus(Status::UPDATER_READY));
    EXPECT_EQ(component->getEngine().getDeviceVersion(), 101);
}

// The transfer sends the file that was taken, not the one beside the program.
TEST_F(TakeFile, TransferSendsTheTakenFile)
{
    bringTo(From::ready);
    UpdBuilder taken;
    taken.version(204).block(0, UpdBuilder::pattern(40, 300)).block(6, UpdBuilder::pattern(41, 77), false);
    const juce::File file = elsewhere.getChildFile("taken.upd");
    ASSERT_TRUE(taken.writeTo(file.getFullPathName().toStdString()));
    ASSERT_TRUE(component->getEngine().takeUpdateFile(file));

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
    const int status = component->getEngine().getStatus();
    const juce::File before = component->getEngine().getUpdateFile();

    EXPECT_FALSE(component->getEngine().takeUpdateFile(arrivingFile(Arriving::sound)));

    EXPECT_EQ(component->getEngine().getUpdateFile(), before);
    EXPECT_EQ(component->getEngine().getFileVersion(), 123);
    EXPECT_EQ(component->getEngine().getStatus(), status);
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeFileRefused,
                         testing::Values(RefusalCase { "WhileRunning", false, false },
                                         RefusalCase { "AfterComplete", true, false },
                                         RefusalCase { "AfterFailed", true, true }),
                         [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });
}

// ------------------------------------------------------------ the file chooser

namespace
{
class Chooser : public TakeFile
{
protected:
    void SetUp() override
    {
        TakeFile::SetUp();
        // The user's download folder, as the desktop names it.
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        m_previousConfigHome = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        ASSERT_TRUE(downloads.createDirectory() && config.createDirectory());
        ASSERT_TRUE(config.getChildFile("user-dirs.dirs")
                        .replaceWithText("XDG_DOWNLOAD_DIR=\"" + downloads.getFullPathName() + "\"\n"));
        ::setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        TakeFile::TearDown();
        if (m_previousConfigHome)
            ::setenv("XDG_CONFIG_HOME", m_previousConfigHome->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // No file beside the program, the language confirmed: the chooser is open.
    void openChooserFromLanguage()
    {
        attachController();
        createWithChooser();
        clickOk();
        ASSERT_EQ(chooserRequests.size(), 1u);
    }

    juce::String shownText() const
    {
        juce::StringArray texts;
        for (const auto& block : component->getTextBlocks())
            texts.add(block.text);
        return texts.joinIntoString("|");
    }

    juce::File config = elsewhere.getChildFile("config");
    juce::File downloads = elsewhere.getChildFile("Downloads");

private:
    std::optional<std::string> m_previousConfigHome;
};

// Only without a file named and none beside the program: the chooser asks
// for an update file in the download folder, titled in the current
// language, and the language screen stays while it is open.
TEST_F(Chooser, OpensAfterTheLanguageWhenThereIsNoFile)
{
    attachController();
    createWithChooser();
    TxtLoader::getInstance()->setLocale(11);
    clickOk();
    TxtLoader::getInstance()->setLocale(0);

    ASSERT_EQ(chooserRequests.size(), 1u);
    EXPECT_EQ(chooserRequests[0].title,
              juce::String::fromUTF8("\xE3\x82\xA2\xE3\x83\x83\xE3\x83\x97\xE3\x83\x87\xE3\x83\xBC\xE3\x83\x88"
                                     "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\xAE\xE9\x81\xB8"
                                     "\xE6\x8A\x9E")); // アップデートファイルの選択
    EXPECT_EQ(chooserRequests[0].start, downloads);
    // The chooser shows update files saved under any case of ".upd": the
    // desktop's choosers match each pattern as a case-sensitive glob.
    const juce::StringArray patterns = juce::StringArray::fromTokens(chooserRequests[0].pattern, ";", "");
    const auto shown = [&](const char* name) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [name](const juce::String& p) { return ::fnmatch(p.toRawUTF8(), name, 0) == 0; });
    };
    for (const char* name : { "QMX-T4_UP.upd", "QMX-T4_UP.UPD", "firmware.Upd", "x.uPd" })
        EXPECT_TRUE(shown(name)) << name;
    for (const char* name : { "QMX-T4_UP.bin", "upd", "x.upd.txt" })
        EXPECT_FALSE(shown(name)) << name;
    EXPECT_TRUE(component->isChoosingFile());
    EXPECT_EQ(component->getEngine().getStatus(), Status::UPDATER_SELECT_LANGUAGE);

    // "OK" again while it is open opens no second one.
    clickOk();
    EXPECT_EQ(chooserRequests.size(), 1u);
}

struct ChoiceCase
{
    const char* name;
    bool cancelled;
    Arriving arriving;
    int status;
    Problem problem;
    const char* firstText; // of the screen that follows
};

class ChooserAnswers : public Chooser, public testing::WithParamInterface<ChoiceCase>
{
};

// What is chosen goes on as a file found at start would; nothing chosen
// shows that no update file was found or chosen, which is not text 10.
TEST_P(ChooserAnswers, FlowGoesOnWithTheAnswer)
{
    const ChoiceCase& c = GetParam();
    openChooserFromLanguage();

    chosen(c.cancelled ? juce::File() : arrivingFile(c.arriving));

    EXPECT_FALSE(component->isChoosingFile());
    EXPECT_EQ(component->getEngine().getStatus(), c.status);
    EXPECT_EQ(component->getEngine().getFileProblem(), c.problem);
    EXPECT_TRUE(shownText().startsWith(c.firstText)) << shownText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooserAnswers,
    testing::Values(ChoiceCase { "Cancelled", true, Arriving::missing, Status::UPDATER_NO_DEVICE, Problem::notFound,
                                 "No update file was found or chosen.\n\n|Choose the update file, or drop it" },
                    ChoiceCase { "SoundFile", false, Arriving::sound, Status::UPDATER_READY, Problem::none,
                                 "Updates the version of your QMX-T4 firmware." },
                    ChoiceCase { "DamagedFile", false, Arriving::damaged, Status::UPDATER_NO_DEVICE,
                                 Problem::damaged, "There is an error in the update file." }),
    [](const testing::TestParamInfo<ChoiceCase>& param) { return param.param.name; });

// The window is kept above others, but not above its own chooser: it stays
// lowered while the chooser is open, and goes back on top with the answer.
TEST_F(Chooser, TheWindowIsNotAboveItsChooser)
{
    juce::Component window;
    window.setAlwaysOnTop(true);
    std::vector<std::pair<juce::Component*, bool>> keptAbove;
    keepAbove = [&keptAbove](juce::Component& top, bool above) { keptAbove.emplace_back(&top, above); };
    createWithChooser();
    window.addChildComponent(*component);

    clickOk();
    ASSERT_TRUE(component->isChoosingFile());
    using Call = std::pair<juce::Component*, bool>;
    EXPECT_EQ(keptAbove, (std::vector<Call> { { &window, false } }));
    chosen(juce::File());
    EXPECT_EQ(keptAbove, (std::vector<Call> { { &window, false }, { &window, true } }));
    // The toolkit's own flag stays: changing it would make a new window.
    EXPECT_TRUE(window.isAlwaysOnTop());
    window.removeChildComponent(component.get());
}

// The not-found screen's left-hand button opens the chooser again; its
// right-hand one quits.
TEST_F(Chooser, NotFoundScreenChoosesAgainOrQuits)
{
    openChooserFromLanguage();
    chosen(juce::File());
    ASSERT_EQ(component->getOkButton()->getButtonText(), juce::String::fromUTF8("Choose File\xE2\x80\xA6"));
    ASSERT_EQ(component->getOkButton()->getX(), 190);
    ASSERT_EQ(component->getCancelButton()->getButtonText(), "Close");
    ASSERT_EQ(component->getCancelButton()->getX(), 300);

    clickOk();
    ASSERT_EQ(chooserRequests.size(), 2u);
    chosen(juce::File());
    EXPECT_EQ(component->getEngine().getFileProblem(), Problem::notFound);
    EXPECT_EQ(quitRequests, 0);

    clickOk();
    ASSERT_EQ(chooserRequests.size(), 3u);
    chosen(arrivingFile(Arriving::sound));
    EXPECT_EQ(component->getEngine().getStatus(), Status::UPDATER_READY);

    clickCancel();
    EXPECT_EQ(quitRequests, 1);
}

// A file named on the command line is never replaced by a chooser: missing,
// the not-found screen names it; damaged, text 10 says so.
TEST_F(Chooser, NamedFileIsShownNotChosen)
{
    updateFile = arrivingFile(Arriving::missing);
    bringTo(From::notFound);
    EXPECT_TRUE(chooserRequests.empty());
    EXPECT_EQ(component->getEngine().getFileProblem(), Problem::notFound);
    EXPECT_TRUE(shownText().startsWith("The update file cannot be found or opened:\n")) << shownText();
    EXPECT_TRUE(shownText().contains("firmware 2.04.upd")) << shownText();

    component.reset();
    updateFile = arrivingFile(Arriving::damaged);
    createWithChooser();
    clickOk();
    EXPECT_TRUE(chooserRequests.empty());
    EXPECT_TRUE(shownText().startsWith("There is an error in the update file.")) << shownText();
}

// A long path is broken after its folders and keeps its end, the file's name.
TEST_F(Chooser, LongPathKeepsTheFileName)
{
    updateFile = elsewhere.getChildFile(
        "a folder with a long name/another folder with a long name/and a third one/QMX-T4 firmware.upd");
    bringTo(From::notFound);
    const juce::String heading = component->getTextBlocks().front().text;
    juce::StringArray lines;
    lines.addLines(heading.trimEnd());
    ASSERT_EQ(lines.size(), 3) << heading;
    EXPECT_TRUE(lines[1].startsWithChar(0x2026)) << heading;
    EXPECT_TRUE(lines[2].endsWith("QMX-T4 firmware.upd")) << heading;
    EXPECT_TRUE(heading.removeCharacters("\n").endsWith("and a third one/QMX-T4 firmware.upd")) << heading;
}

// The chooser may answer after the window has gone.
TEST_F(Chooser, AnswerAfterTheWindowHasGoneIsIgnored)
{
    openChooserFromLanguage();
    component.reset();
    chosen(arrivingFile(Arriving::sound));
    SUCCEED();
}
}

// ------------------------------------------------------------ dropped files

namespace
{
struct DropCase
{
    const char* name;
    From from;
    int status; // applied after reaching from: the transfer's statuses; 0: none
    bool taken;
};

class Drop : public TakeFile, public testing::WithParamInterface<DropCase>
{
};

// A file dropped before the transfer is taken and checked, on every screen
// that shows a file or asks for one; during or after the transfer the
// window does not even accept the drag.
TEST_P(Drop, FileIsTakenOnlyBeforeATransfer)
{
    const DropCase& c = GetParam();
    // The thread is only marked as started; the test applies its statuses.
    startUpdateThread = [](juce::Thread&) { return true; };
    bringTo(c.from);
    if (c.status != 0)
    {
        clickOk(); // Start, on the ready screen
        ASSERT_EQ(chooserRequests.size(), 0u);
        for (const int status : { static_cast<int>(Status::UPDATER_UPDATING), c.status })
        {
            component->getEngine().setUpdateStatus(static_cast<Status>(status));
            component->getEngine().applyPostedStatus();
        }
    }
    const juce::File before = component->getEngine().getUpdateFile();
    const juce::File dropped = arrivingFile(Arriving::sound);
    const juce::StringArray files(dropped.getFullPathName());

    EXPECT_EQ(component->isInterestedInFileDrag(files), c.taken);
    component->fileDragEnter(files, 10, 10);
    EXPECT_EQ(component->isDropMarked(), c.taken);
    component->filesDropped(files, 10, 10);

    EXPECT_FALSE(component->isDropMarked());
    EXPECT_EQ(component->getEngine().getUpdateFile(), c.taken ? dropped : before);
    EXPECT_EQ(component->getEngine().getFileVersion(), c.taken ? 204 : 123);
}

INSTANTIATE_TEST_SUITE_P(Cases, Drop,
                         testing::Values(DropCase { "Language", From::language, 0, true },
                                         DropCase { "FileError", From::fileError, 0, true },
                                         DropCase { "NotFound", From::notFound, 0, true },
                                         DropCase { "NoController", From::noController, 0, true },
                                         DropCase { "Ready", From::ready, 0, true },
                                         DropCase { "Updating", From::ready, Status::UPDATER_UPDATING, false },
                                         DropCase { "Complete", From::ready, Status::UPDATER_COMPLETE, false },
                                         DropCase { "Failed", From::ready, Status::UPDATER_FAILED, false }),
                         [](const testing::TestParamInfo<DropCase>& param) { return param.param.name; });

// Only one file at a time, and only by its full path.
TEST_F(TakeFile, DropOfSeveralFilesOrARelativeNameIsRefused)
{
    bringTo(From::ready);
    const juce::String sound = arrivingFile(Arriving::sound).getFullPathName();
    const juce::StringArray refused[] = { { sound, sound }, { "firmware 2.04.upd" }, {} };
    for (const juce::StringArray& files : refused)
    {
        EXPECT_FALSE(component->isInterestedInFileDrag(files)) << files.joinIntoString(", ");
        component->filesDropped(files, 10, 10);
        EXPECT_EQ(component->getEngine().getFileVersion(), 123);
    }
}

// The drop mark shows while a file would be taken and goes with the drag.
TEST_F(TakeFile, DropMarkFollowsTheDrag)
{
    bringTo(From::ready);
    const juce::StringArray files(arrivingFile(Arriving::sound).getFullPathName());
    component->fileDragEnter(files, 5, 5);
    ASSERT_TRUE(component->isDropMarked());
    juce::Image marked(juce::Image::RGB, 420, 170, true);
    {
        juce::Graphics g(marked);
        component->paint(g);
    }
    EXPECT_EQ(marked.getPixelAt(1, 85), juce::Colour(0xFF529CE7));

    component->fileDragExit(files);
    EXPECT_FALSE(component->isDropMarked());
    juce::Image plain(juce::Image::RGB, 420, 170, true);
    {
        juce::Graphics g(plain);
        component->paint(g);
    }
    EXPECT_EQ(plain.getPixelAt(1, 85), juce::Colour(0xFFEAEAEA));
}
}
