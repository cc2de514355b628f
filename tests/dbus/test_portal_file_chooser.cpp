// The desktop portal's file chooser against a portal that python-dbusmock
// plays with the template beside this file, on a session bus of the test's
// own: what the portal is asked, and how each of its answers reaches the
// updater, run on the toolkit's message loop as in the window.

#include "PortalFileChooser.h"

#include "PrivateBus.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

namespace
{
using namespace bustest;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

using Outcome = PortalFileChooser::Outcome;

struct Answer
{
    Outcome outcome;
    juce::File file;
};

// One call as the portal received it.
struct Call
{
    std::string parent, title, filterName, globs, folder;
    bool modal = false;
    std::string token;
};

// The message loop the chooser runs on, for the whole run.
class Toolkit : public ::testing::Environment
{
public:
    void SetUp() override { m_toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { m_toolkit.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> m_toolkit;
};
::testing::Environment* const kToolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

class PortalFileChooserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_scratch.path().empty()) << std::strerror(errno);
        m_downloads = m_scratch.path() / "Down loads";
        fs::create_directories(m_downloads);
    }

    void startPortal(const std::string& parameters)
    {
        ASSERT_NO_FATAL_FAILURE(m_bus.start());
        ASSERT_NO_FATAL_FAILURE(m_bus.startMock(mockTemplate("portal_file_chooser.py"), kPortal, parameters));
    }

    PortalFileChooser::Request request() const
    {
        PortalFileChooser::Request asked;
        asked.failureWindow = m_failureWindow;
        asked.parentWindow = "x11:3a00007";
        asked.title = juce::String::fromUTF8("Choisir le fichier de mise \xC3\xA0 jour");
        asked.filterName = "update files";
        asked.patterns = { "*.upd", "*.UPD", "*.Upd" };
        asked.folder = juce::File(m_downloads.string());
        return asked;
    }

    // Opens the chooser and runs the message loop until it answers.
    // How soon the portal's "other" answer counts as its backend's failure;
    // the rows set it far beyond or short of the mock's answer, so that the
    // machine's load cannot move the answer across it.
    std::chrono::milliseconds m_failureWindow { std::chrono::minutes(1) };

    std::optional<Answer> openAndWait()
    {
        std::optional<Answer> answer;
        auto chooser = PortalFileChooser::open(request(), [&answer](Outcome outcome, const juce::File& file) {
            answer = Answer { outcome, file };
        });
        if (chooser == nullptr)
            return Answer { Outcome::unavailable, {} };
        // The portal answers within milliseconds; the limit only turns a
        // chooser that never answers into a failure.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answer && std::chrono::steady_clock::now() < giveUp)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        return answer;
    }

    std::vector<Call> calls()
    {
        std::vector<Call> listed;
        const Message reply = m_bus.callMock(kPortal, kPortalPath, "Calls");
        if (reply == nullptr)
            return listed;
        EXPECT_GE(sd_bus_message_enter_container(reply.get(), 'a', "(sssssbs)"), 0);
        const char *parent, *title, *name, *globs, *folder, *token;
        int modal = 0;
        while (sd_bus_message_read(reply.get(), "(sssssbs)", &parent, &title, &name, &globs, &folder, &modal, &token)
               > 0)
            listed.push_back({ parent, title, name, globs, folder, modal != 0, token });
        return listed;
    }

    ScratchFolder m_scratch;
    PrivateBus m_bus { m_scratch.path(), "DBUS_SESSION_BUS_ADDRESS" };
    fs::path m_downloads;
};

// The call itself: tied to the window, modal, in the user's language, in
// the download folder, showing update files whatever the case of their
// extension (the portal's globs match case-sensitively).
TEST_F(PortalFileChooserTest, AsksForAModalDialogOfTheWindowShowingUpdateFilesOfAnyCase)
{
    ASSERT_NO_FATAL_FAILURE(startPortal(R"({"answer": "cancelled"})"));
    ASSERT_TRUE(openAndWait().has_value());

    const auto received = calls();
    ASSERT_EQ(received.size(), 1u);
    const Call& call = received[0];
    EXPECT_EQ(call.parent, "x11:3a00007");
    EXPECT_EQ(call.title, "Choisir le fichier de mise \xC3\xA0 jour");
    EXPECT_TRUE(call.modal);
    EXPECT_FALSE(call.token.empty());
    // A path as bytes, NUL-terminated as the portal reads it.
    EXPECT_EQ(call.folder, m_downloads.string() + "\\0");
    EXPECT_EQ(call.filterName, "update files");

    juce::StringArray globs;
    globs.addTokens(juce::String(call.globs), " ", "");
    const auto shown = [&globs](const char* name) {
        for (const auto& glob : globs)
            if (::fnmatch(glob.toRawUTF8(), name, 0) == 0)
                return true;
        return false;
    };
    for (const char* name : { "QMX-T4_UP.upd", "QMX-T4_UP.UPD", "update.Upd" })
        EXPECT_TRUE(shown(name)) << name << " is not shown by the filter " << call.globs;
    EXPECT_FALSE(shown("notes.txt")) << "the filter " << call.globs << " shows any file";
}

struct Case
{
    const char* name;
    const char* parameters;
    Outcome outcome;
    // The path the updater receives; empty: none.
    const char* file;
    // The answer comes after the window in which an "other" answer is the
    // backend's failure.
    bool afterTheFailureWindow = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PortalAnswers : public PortalFileChooserTest, public ::testing::WithParamInterface<Case>
{
};

// What the user did in the dialog, as the updater learns it: a chosen file
// as its path (the URI's escapes decoded), anything else as none.
TEST_P(PortalAnswers, ReachTheUpdaterAsAFileOrNone)
{
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startPortal(c.parameters));
    if (c.afterTheFailureWindow)
        m_failureWindow = std::chrono::milliseconds(0);
    const auto answer = openAndWait();
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(static_cast<int>(answer->outcome), static_cast<int>(c.outcome));
    EXPECT_EQ(answer->file.getFullPathName().toStdString(), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortalAnswers,
    ::testing::Values(
        Case { "Chosen", R"({"answer": "chosen", "uri": "file:///home/u/Down%20loads/QMX-T4_UP%2B1.UPD"})",
               Outcome::chosen, "/home/u/Down loads/QMX-T4_UP+1.UPD" },
        Case { "Cancelled", R"({"answer": "cancelled"})", Outcome::cancelled, "" },
        // Not the user's cancel: the portal's backend failed before a
        // dialog could show, and the next chooser opens.
        Case { "BackendFailed", R"({"answer": "failed"})", Outcome::failed, "" },
        // The same code once a dialog can have been shown is the user
        // closing it (GTK's backend answers Escape so): cancelled.
        Case { "ClosedOnceShown", R"({"answer": "failed"})", Outcome::cancelled, "", true },
        // Chosen, but not a file of this computer.
        Case { "ChosenElsewhere", R"({"answer": "chosen", "uri": "sftp://host/QMX-T4_UP.upd"})", Outcome::failed,
               "" },
        // A portal without a file chooser backend refuses at once: the next
        // chooser opens instead.
        Case { "Refused", R"({"answer": "refused"})", Outcome::unavailable, "" }),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// No portal on the bus, or no bus: the next chooser opens instead.
TEST_F(PortalFileChooserTest, IsUnavailableWithoutAPortal)
{
    ASSERT_NO_FATAL_FAILURE(m_bus.start());
    auto answer = openAndWait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(static_cast<int>(answer->outcome), static_cast<int>(Outcome::unavailable));

    m_bus.pointNowhere();
    answer = openAndWait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(static_cast<int>(answer->outcome), static_cast<int>(Outcome::unavailable));
}

// Closed while the dialog is open (the window quits): no answer comes, and
// the bus connection that kept the dialog goes with it.
TEST_F(PortalFileChooserTest, ClosedBeforeTheAnswerAnswersNothingAndLeavesTheBus)
{
    ASSERT_NO_FATAL_FAILURE(startPortal(R"({"answer": "never"})"));
    const auto before = openDescriptors();
    bool answered = false;
    auto chooser = PortalFileChooser::open(request(), [&answered](Outcome, const juce::File&) { answered = true; });
    ASSERT_NE(chooser, nullptr);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls().empty() && std::chrono::steady_clock::now() < giveUp)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    ASSERT_EQ(calls().size(), 1u);

    chooser.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_FALSE(answered);
    EXPECT_EQ(added(before, openDescriptors()), std::set<int> {}) << "the bus connection stayed open";
}
}
