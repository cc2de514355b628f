#include "ExecutableLocation.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(SpecialLocations, ExecutableAndCacheFolder)
{
    const juce::File executable = getSpecialLocation(juce::File::currentExecutableFile);
    EXPECT_TRUE(executable.existsAsFile());
    EXPECT_EQ(executable, getSpecialLocation(juce::File::currentApplicationFile));
    EXPECT_EQ(getExecutableFile(), executable);
    // The real file however this binary was started (through the search
    // path, a link or a relative path), and the same from any folder.
    char* real = ::realpath("/proc/self/exe", nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(executable.getFullPathName(), juce::String::fromUTF8(real));
    std::free(real);
    const juce::File startFolder = getStartFolder();
    const juce::File before = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(juce::File("/").setAsCurrentWorkingDirectory());
    EXPECT_EQ(getExecutableFile(), executable);
    EXPECT_EQ(getStartFolder(), startFolder);
    ASSERT_TRUE(before.setAsCurrentWorkingDirectory());

    const ScratchFolder scratch("qmx-cache");
    ASSERT_TRUE(scratch.isValid());
    const juce::File cacheHome = scratch.getChildFile("cache");
    const char* previous = std::getenv("XDG_CACHE_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_CACHE_HOME", cacheHome.getFullPathName().toRawUTF8(), 1);
    const juce::File temp = getSpecialLocation(juce::File::tempDirectory);
    if (previous != nullptr)
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");

    EXPECT_EQ(temp, cacheHome.getChildFile(executable.getFileNameWithoutExtension()));
    EXPECT_TRUE(temp.isDirectory());
}

// Where /proc is missing the loader's answer is the path the program was
// started by: a bare name was found through the search path, anything else
// relative is meant from the start folder, and links lead to the real file.
TEST(SpecialLocations, ExecutableFromTheLoadersAnswer)
{
    const ScratchFolder scratch("qmx-loader");
    ASSERT_TRUE(scratch.isValid());
    const juce::File root = scratch.get();
    const juce::File start = root.getChildFile("start");
    const juce::File bin = root.getChildFile("bin");
    ASSERT_TRUE(start.createDirectory());
    ASSERT_TRUE(bin.createDirectory());
    const juce::File program = bin.getChildFile("updater");
    ASSERT_TRUE(program.replaceWithText("#!/bin/sh\n"));
    ASSERT_TRUE(program.setExecutePermission(true));
    ASSERT_TRUE(start.getChildFile("updater").replaceWithText("not the program"));
    ASSERT_TRUE(program.createSymbolicLink(start.getChildFile("link"), true));

    struct Case
    {
        const char* loaderPath;
        juce::String searchPath;
        juce::String expected;
    };
    const Case cases[] = {
        { "updater", "/nonexistent:" + bin.getFullPathName(), program.getFullPathName() },
        { "updater", bin.getFullPathName() + ":", program.getFullPathName() },
        { "updater", ":" + bin.getFullPathName(), program.getFullPathName() }, // not executable in the start folder
        { "updater", "", start.getChildFile("updater").getFullPathName() },
        { "link", "/nonexistent", program.getFullPathName() },
        { "../bin/updater", bin.getFullPathName(), program.getFullPathName() },
        { "./link", "", program.getFullPathName() },
    };
    for (const Case& c : cases)
    {
        const juce::File found = executableFromLoaderPath(c.loaderPath, start, c.searchPath);
        EXPECT_EQ(found.getFullPathName(), c.expected) << c.loaderPath << " with PATH " << c.searchPath;
    }
    EXPECT_EQ(executableFromLoaderPath(start.getChildFile("link").getFullPathName(), start, "").getFullPathName(),
              program.getFullPathName());
}
