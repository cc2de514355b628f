// What the transport finds, as each face words it for the user.
#include <gtest/gtest.h>

#include "CliText.h"
#include "TransportNotices.h"
#include "TxtLoader.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace
{
struct NoticeCase
{
    const char* name;
    HidNotice notice;
    std::string window;  // the window's stderr line, after "name: "
    std::string command; // qmx-update's at once; empty: told with the outcome
    LocalSession session = LocalSession::atTheMachine;
};

const std::string kReachFailed = std::string("cannot reach the device list (udev): ") + std::strerror(ENOMEM);
const std::string kWatchFailed =
    "cannot watch for controllers being plugged in; connect the controller before starting the program.";

const NoticeCase kCases[] = {
    { "NoPermission",
      { HidNotice::Kind::cannotOpen, { HidOpenProblem::permissionDenied, "/dev/hidraw3", EACCES } },
      "No permission to open the controller: install the package's udev rule or run the README's three commands."
      " (/dev/hidraw3)",
      "" },
    // Where logind keeps no records, nothing is claimed about the seat.
    { "NoPermissionUnknownSeat",
      { HidNotice::Kind::cannotOpen, { HidOpenProblem::permissionDenied, "/dev/hidraw3", EACCES } },
      "No permission to open the controller: install the package's udev rule or run the README's three commands."
      " (/dev/hidraw3)",
      "", LocalSession::unknown },
    // Over ssh or a remote desktop the rule can never let the user in.
    { "NoPermissionAway",
      { HidNotice::Kind::cannotOpen, { HidOpenProblem::permissionDenied, "/dev/hidraw3", EACCES } },
      "No permission to open the controller: the udev rule lets only the user at this computer open it. Run the "
      "updater there, as root, or with the README's group rule. (/dev/hidraw3)",
      "", LocalSession::away },
    { "InUse",
      { HidNotice::Kind::cannotOpen, { HidOpenProblem::inUse, "/dev/hidraw3", 0 } },
      "Another updater is using the controller. It is taken here once that updater lets it go. (/dev/hidraw3)",
      "" },
    { "CannotOpen",
      { HidNotice::Kind::cannotOpen, { HidOpenProblem::cannotOpen, "/dev/hidraw3", EIO } },
      std::string("/dev/hidraw3: ") + std::strerror(EIO),
      "" },
    { "CannotReachDevices", { HidNotice::Kind::cannotReachDevices, { HidOpenProblem::none, {}, ENOMEM } },
      kReachFailed, kReachFailed },
    { "CannotWatch", { HidNotice::Kind::cannotWatch, {} }, kWatchFailed, kWatchFailed },
};

class NoticeWords : public testing::TestWithParam<NoticeCase>
{
protected:
    void SetUp() override { TxtLoader::getInstance()->setLocale(0); }
};

TEST_P(NoticeWords, EachFaceSaysWhatTheUserCanDo)
{
    EXPECT_EQ(transportNoticeText(GetParam().notice, GetParam().session), GetParam().window);
    EXPECT_EQ(cli::noticeWords(GetParam().notice), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoticeWords, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NoticeCase>& row) { return std::string(row.param.name); });

// In the user's language, the system's reason filled in where the table puts it.
TEST(NoticeWordsInFrench, TheReasonStandsWhereTheTranslationPutsIt)
{
    TxtLoader::getInstance()->setLocale(1);
    const HidNotice notice { HidNotice::Kind::cannotReachDevices, { HidOpenProblem::none, {}, ENOMEM } };
    const std::string expected =
        std::string("impossible de joindre la liste des p\xC3\xA9riph\xC3\xA9riques (udev) : ") + std::strerror(ENOMEM);
    EXPECT_EQ(transportNoticeText(notice, LocalSession::atTheMachine), expected);
    EXPECT_EQ(cli::noticeWords(notice), expected);
    TxtLoader::getInstance()->setLocale(0);
}

// The node and the system's reason are joined as the language writes a
// name and what it has.
TEST(NoticeWordsInFrenchAndChinese, TheNodeAndItsReasonTakeTheLanguagesSeparator)
{
    const HidNotice notice { HidNotice::Kind::cannotOpen, { HidOpenProblem::cannotOpen, "/dev/hidraw3", EIO } };
    const std::pair<unsigned, std::string> cases[] = {
        { 1u, std::string("/dev/hidraw3 : ") + std::strerror(EIO) },
        { 8u, std::string("/dev/hidraw3\xEF\xBC\x9A") + std::strerror(EIO) },
    };
    for (const auto& [language, expected] : cases)
    {
        TxtLoader::getInstance()->setLocale(language);
        EXPECT_EQ(transportNoticeText(notice, LocalSession::atTheMachine), expected) << "language " << language;
    }
    TxtLoader::getInstance()->setLocale(0);
}

// The window says each notice on stderr as it comes, after its name.
TEST(WindowNotices, GoToStderrOnceTheSinkIsInstalled)
{
    TxtLoader::getInstance()->setLocale(0);
    sayTransportNoticesOnStderr();
    testing::internal::CaptureStderr();
    tellHidNotice({ HidNotice::Kind::cannotWatch, {} });
    const std::string said = testing::internal::GetCapturedStderr();
    setHidNoticeSink({});
    EXPECT_NE(said.find(": " + kWatchFailed + "\n"), std::string::npos) << said;
}
}
