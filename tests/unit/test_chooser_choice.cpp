// Which file chooser the updater opens on which desktop, and in what order
// it falls back: the portal where its backend ties the dialog to the window,
// kdialog attached to it, the toolkit's own kept above it, zenity last.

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
