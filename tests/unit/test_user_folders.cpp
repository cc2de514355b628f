// Where the file chooser opens: the download folder that the desktop's
// user-dirs.dirs names, or the home folder.
#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "UserFolders.h"

#include <string>

namespace
{
// In `dirs`, "@" stands for the path of the scratch folder, which is not known until the test
// runs.
struct FolderCase
{
    const char* name;
    const char* dirs;      // user-dirs.dirs, nullptr: there is none
    const char* expected;  // relative to home; "" is home itself
    bool configInHome = false; // no XDG_CONFIG_HOME: home/.config is read
};

class DownloadFolder : public testing::TestWithParam<FolderCase>
{
protected:
    ScratchFolder scratch { "qmx-user-dirs" };
};

TEST_P(DownloadFolder, IsTheFolderTheDesktopNamesOrHome)
{
    const FolderCase& c = GetParam();
    ASSERT_TRUE(scratch.isValid());
    const juce::File home = scratch.getChildFile("home");
    // The settings lie outside home unless the case asks for home/.config, so a lookup in the
    // wrong one of the two places finds no file.
    const juce::File config = c.configInHome ? home.getChildFile(".config") : scratch.getChildFile("config");
    // These exist in every case, so a relative "Downloads" that ends at home was refused for its
    // form, not for being missing; "Gone" is left out on purpose. The literal is split before
    // "chargements" because its "c" would otherwise be read as a further hex digit of \xA9.
    for (const char* folder : { "Downloads", "T\xC3\xA9l\xC3\xA9" "chargements", "elsewhere", "My \"files\"" })
        ASSERT_TRUE(home.getChildFile(juce::String::fromUTF8(folder)).createDirectory());
    ASSERT_TRUE(config.createDirectory());
    // With no text the folder is there but the file is not.
    if (c.dirs != nullptr)
    {
        // Absolute paths in the cases are written relative to the scratch folder.
        const juce::String dirs = juce::String::fromUTF8(c.dirs).replace("@", scratch.get().getFullPathName());
        ASSERT_TRUE(config.getChildFile("user-dirs.dirs").replaceWithText(dirs));
    }

    // An empty second argument stands for an unset XDG_CONFIG_HOME and leads to home/.config.
    const juce::File folder = downloadFolder(home, c.configInHome ? juce::String() : config.getFullPathName());

    EXPECT_EQ(folder, home.getChildFile(juce::String::fromUTF8(c.expected)));
}

// A later line overrides an earlier one, quotes around the path are optional, and a backslash
// before a quote is removed. A folder that does not exist falls back to home. Only the last case
// sets configInHome; the others keep its default.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFolder,
    testing::Values(
        FolderCase { "NoFile", nullptr, "" },
        FolderCase { "UnderHome", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                  "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "Downloads" },
        FolderCase { "Translated", "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9" "chargements\"\n",
                     "T\xC3\xA9l\xC3\xA9" "chargements" },
        FolderCase { "Absolute", "XDG_DOWNLOAD_DIR=\"@/home/elsewhere\"\n", "elsewhere" },
        FolderCase { "LaterLineWins", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOWNLOAD_DIR=\"$HOME/elsewhere\"\n",
                     "elsewhere" },
        FolderCase { "HomeItself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "" },
        FolderCase { "MissingFolder", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n", "" },
        FolderCase { "RelativePath", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", "" },
        FolderCase { "Unquoted", "XDG_DOWNLOAD_DIR=$HOME/Downloads\n", "Downloads" },
        FolderCase { "EscapedQuote", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"files\\\"\"\n", "My \"files\"" },
        FolderCase { "OtherFoldersOnly", "XDG_DOCUMENTS_DIR=\"$HOME/Downloads\"\n", "" },
        FolderCase { "ConfigInHome", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "Downloads", true }),
    [](const testing::TestParamInfo<FolderCase>& param) { return param.param.name; });
}
