// Which file chooser the updater opens on which desktop, and in what order
// it falls back: the portal where its backend ties the dialog to the window,
// kdialog attached to it, the toolkit's own kept above it, zenity last; and
// which of them the user meets when one fails.

#include "ChooserChoice.h"
#include "PortalFileChooser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using Kind = ChooserKind;

struct ChoiceCase
{
    const char* name;
    ChooserSurroundings surroundings;
    std::vector<Kind> tried;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

std::string spelled(const std::vector<Kind>& kinds)
{
    std::string text;
    for (const Kind kind : kinds)
        text += std::string(text.empty() ? "" : ", ") + nameOf(kind);
    return text;
}

class ChooserOrder : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(ChooserOrder, TiedChoosersFirst)
{
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(spelled(choosersToTry(c.surroundings)), spelled(c.tried));
}

// { portal answers, XDG_CURRENT_DESKTOP, kdialog, zenity, Wayland }
INSTANTIATE_TEST_SUITE_P(
    Desktops, ChooserOrder,
    ::testing::Values(
        ChoiceCase { "GnomeOnX11", { true, "GNOME", true, true, false },
                     { Kind::portal, Kind::kdialog, Kind::toolkit, Kind::zenity } },
        ChoiceCase { "GnomeOnWayland", { true, "ubuntu:GNOME", false, true, true },
                     { Kind::portal, Kind::toolkit, Kind::zenity } },
        // openbox and others with the GTK backend.
        ChoiceCase { "NoDesktopName", { true, "", false, false, false }, { Kind::portal, Kind::toolkit } },
        // KDE's backend opens an untied dialog under KWin on Wayland.
        ChoiceCase { "KdeOnWayland", { true, "KDE", true, true, true },
                     { Kind::kdialog, Kind::toolkit, Kind::zenity } },
        ChoiceCase { "KdeOnX11", { true, "KDE", true, false, false }, { Kind::kdialog, Kind::toolkit } },
        ChoiceCase { "KdeNamedAmongOthers", { true, "plasma:kde", false, true, true },
                     { Kind::toolkit, Kind::zenity } },
        ChoiceCase { "PortalMissingKdialogThere", { false, "GNOME", true, true, false },
                     { Kind::kdialog, Kind::toolkit, Kind::zenity } },
        ChoiceCase { "NothingInstalled", { false, "XFCE", false, false, false }, { Kind::toolkit } },
        // The toolkit's chooser is kept above the window; zenity ties to
        // nothing and comes only when it cannot open.
        ChoiceCase { "OnlyZenity", { false, "XFCE", false, true, false }, { Kind::toolkit, Kind::zenity } }),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return param.param.name; });

const char* spelled(ChooserEnd end)
{
    switch (end)
    {
        case ChooserEnd::chosen: return "chosen";
        case ChooserEnd::cancelled: return "cancelled";
        case ChooserEnd::failed: return "failed";
        case ChooserEnd::notShown: return "not shown";
    }
    return "?";
}

struct TurnsCase
{
    const char* name;
    ChooserSurroundings surroundings;
    // How each chooser opened ends, in turn.
    std::vector<ChooserEnd> ends;
    // The choosers opened, and what the request ended with.
    const char* met;
};

void PrintTo(const TurnsCase& c, std::ostream* out) { *out << c.name; }

class ChooserTurnsFor : public ::testing::TestWithParam<TurnsCase>
{
};

// A chooser that goes without the user's answer gives way to the next one,
// as one that never showed does: the user meets a dialog before the window
// takes the request as cancelled.
TEST_P(ChooserTurnsFor, FailedChoosersGiveWay)
{
    const TurnsCase& c = GetParam();
    ChooserTurns turns(choosersToTry(c.surroundings));
    std::string met;
    std::size_t ended = 0;
    std::string outcome = "none left";
    while (const auto kind = turns.next())
    {
        met += std::string(met.empty() ? "" : ", ") + nameOf(*kind);
        ASSERT_LT(ended, c.ends.size()) << "opened " << met << ", beyond the case's ends";
        const ChooserEnd end = c.ends[ended++];
        if (turns.ended(end))
        {
            outcome = spelled(end);
            break;
        }
    }
    EXPECT_EQ(met + ": " + outcome, c.met);
}

using End = ChooserEnd;

// { portal answers, XDG_CURRENT_DESKTOP, kdialog, zenity, Wayland }
INSTANTIATE_TEST_SUITE_P(
    Ends, ChooserTurnsFor,
    ::testing::Values(
        // The portal's backend failed (its Response 2): kdialog instead.
        TurnsCase { "PortalFailsKdialogOpens", { true, "GNOME", true, true, false }, { End::failed, End::chosen },
                    "portal, kdialog: chosen" },
        TurnsCase { "PortalFailsToolkitOpens", { true, "GNOME", false, true, true }, { End::failed, End::cancelled },
                    "portal, toolkit: cancelled" },
        TurnsCase { "PortalNotShownKdialogOpens", { true, "GNOME", true, false, false },
                    { End::notShown, End::cancelled }, "portal, kdialog: cancelled" },
        // The user's own cancel is the answer.
        TurnsCase { "PortalCancelled", { true, "GNOME", true, true, false }, { End::cancelled },
                    "portal: cancelled" },
        TurnsCase { "PortalChosen", { true, "GNOME", true, true, false }, { End::chosen }, "portal: chosen" },
        TurnsCase { "KdialogCrashesToolkitOpens", { true, "KDE", true, true, true }, { End::failed, End::chosen },
                    "kdialog, toolkit: chosen" },
        TurnsCase { "EveryOneFails", { true, "GNOME", true, true, false },
                    { End::failed, End::failed, End::notShown, End::failed },
                    "portal, kdialog, toolkit, zenity: none left" }),
    [](const ::testing::TestParamInfo<TurnsCase>& param) { return param.param.name; });

struct UriCase
{
    const char* name;
    const char* uri;
    const char* path; // empty: none
};

void PrintTo(const UriCase& c, std::ostream* out) { *out << c.name; }

class ChosenUri : public ::testing::TestWithParam<UriCase>
{
};

// The portal answers with URIs; the updater opens paths.
TEST_P(ChosenUri, IsTheLocalPath)
{
    EXPECT_EQ(fileOfUri(GetParam().uri).getFullPathName().toStdString(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Uris, ChosenUri,
    ::testing::Values(UriCase { "Plain", "file:///home/u/QMX-T4_UP.upd", "/home/u/QMX-T4_UP.upd" },
                      UriCase { "Escaped", "file:///home/u/Down%20loads/T%C3%A9l%C3%A9chargements/a%2Bb.UPD",
                                "/home/u/Down loads/T\xC3\xA9l\xC3\xA9" "chargements/a+b.UPD" },
                      // '+' is itself in a path, not a space.
                      UriCase { "Plus", "file:///tmp/a+b.upd", "/tmp/a+b.upd" },
                      UriCase { "Localhost", "file://localhost/tmp/x.upd", "/tmp/x.upd" },
                      UriCase { "OtherHost", "file://server/tmp/x.upd", "" },
                      UriCase { "NotAFile", "https://example.org/x.upd", "" },
                      UriCase { "NulInside", "file:///tmp/x%00.upd", "" }),
    [](const ::testing::TestParamInfo<UriCase>& param) { return param.param.name; });
}
