// Without a runtime folder the instance lock and the hand-over socket live in
// a folder of the user's own inside the temporary folder, which every user
// can write to. A folder there that another user made, or could write to,
// may already hold their socket: it is refused, and the updater then runs
// without single-instance hand-over rather than talk through it.
#include <gtest/gtest.h>

#include "ScratchFolder.h"
#include "SingleInstance.h"

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Sets an environment variable, or removes it, until the end of the scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        if (const char* previous = std::getenv(name))
            m_previous = previous;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

    ~ScopedVariable()
    {
        if (m_previous)
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

enum class Found
{
    nothing,             // the updater makes the folder itself
    folder,              // a folder with the given mode, owned by this user
    folderOfAnotherUser, // a private folder that another user owns
    link                 // a link to a private folder of this user's
};

struct FolderCase
{
    const char* name;
    Found found;
    mode_t mode;
    bool accepted;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class InstanceFolder : public testing::TestWithParam<FolderCase>
{
protected:
    static constexpr const char* kName = "QMXInstanceFolderTest";
    static constexpr uid_t kOtherUser = 65534;

    ScratchFolder scratch { "qmx-shared-temp" };
};

TEST_P(InstanceFolder, OnlyAPrivateFolderHoldsTheSocket)
{
    const FolderCase& c = GetParam();
    ASSERT_TRUE(scratch.isValid());
    const juce::File instanceFolder = scratch.getChildFile("qmx-updater-" + juce::String(static_cast<int>(::getuid())));
    const std::string path = instanceFolder.getFullPathName().toStdString();

    switch (c.found)
    {
    case Found::nothing:
        break;
    case Found::folder:
    case Found::folderOfAnotherUser:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.found == Found::folderOfAnotherUser)
        {
            if (::geteuid() != 0)
                GTEST_SKIP() << "only root can give a folder to another user";
            ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
        }
        break;
    case Found::link:
    {
        const juce::File target = scratch.getChildFile("elsewhere");
        ASSERT_TRUE(target.createDirectory());
        ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), c.mode), 0);
        ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(), path.c_str()), 0);
        break;
    }
    }

    const ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedVariable temporary("TMPDIR", scratch.get().getFullPathName().toRawUTF8());

    const juce::String socket = SingleInstance::socketPath(kName);
    SingleInstance instance(kName);
    EXPECT_EQ(instance.start({ 1000, 200 }), SingleInstance::Start::run);
    const bool served = instance.serve([](const std::string&) { return true; });

    if (c.accepted)
    {
        EXPECT_EQ(socket, instanceFolder.getChildFile(juce::String(kName) + ".sock").getFullPathName());
        EXPECT_TRUE(served);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    else
    {
        EXPECT_EQ(socket, juce::String()) << "the socket would be put into " << path;
        EXPECT_FALSE(served);
        // Nothing of the updater's was put into it, nor next to it.
        const juce::File looked = c.found == Found::link ? scratch.getChildFile("elsewhere") : instanceFolder;
        EXPECT_EQ(looked.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ(scratch.get().getNumberOfChildFiles(juce::File::findFilesAndDirectories),
                  c.found == Found::link ? 2 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WithoutRuntimeFolder, InstanceFolder,
    testing::Values(FolderCase { "MadeByTheUpdater", Found::nothing, 0, true },
                    FolderCase { "Private", Found::folder, 0700, true },
                    FolderCase { "GroupCanWrite", Found::folder, 0770, false },
                    FolderCase { "EveryoneCanWrite", Found::folder, 01777, false },
                    FolderCase { "OwnedByAnotherUser", Found::folderOfAnotherUser, 0700, false },
                    FolderCase { "LinkToAPrivateFolder", Found::link, 0700, false }),
    [](const testing::TestParamInfo<FolderCase>& param) { return param.param.name; });

// The runtime folder is used only when it is this user's: one that belongs to
// another user (an environment kept across su, say), or one given as a
// relative path, is passed over for the folder in the temporary folder.
enum class Runtime
{
    own,
    ofAnotherUser,
    relative,
    unset
};

struct RuntimeCase
{
    const char* name;
    Runtime runtime;
    bool used;
};

void PrintTo(const RuntimeCase& c, std::ostream* out) { *out << c.name; }

class RuntimeFolder : public testing::TestWithParam<RuntimeCase>
{
protected:
    static constexpr const char* kName = "QMXRuntimeFolderTest";

    ScratchFolder scratch { "qmx-shared-temp" };
};

TEST_P(RuntimeFolder, HoldsTheSocketOnlyWhenItIsTheUsersOwn)
{
    const RuntimeCase& c = GetParam();
    ASSERT_TRUE(scratch.isValid());
    const juce::File runtime = scratch.getChildFile("runtime");
    ASSERT_TRUE(runtime.createDirectory());
    const std::string runtimePath = runtime.getFullPathName().toStdString();
    ASSERT_EQ(::chmod(runtimePath.c_str(), 0700), 0);
    if (c.runtime == Runtime::ofAnotherUser)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give a folder to another user";
        ASSERT_EQ(::chown(runtimePath.c_str(), 65534, 65534), 0);
    }

    const char* value = nullptr;
    if (c.runtime == Runtime::relative)
        value = "runtime";
    else if (c.runtime != Runtime::unset)
        value = runtimePath.c_str();
    const ScopedVariable runtimeVariable("XDG_RUNTIME_DIR", value);
    const ScopedVariable temporary("TMPDIR", scratch.get().getFullPathName().toRawUTF8());
    const juce::File startFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(scratch.get().setAsCurrentWorkingDirectory());

    const juce::String uid(static_cast<int>(::getuid()));
    const juce::File expectedFolder = c.used ? runtime : scratch.getChildFile("qmx-updater-" + uid);
    EXPECT_EQ(SingleInstance::socketPath(kName),
              expectedFolder.getChildFile(juce::String(kName) + ".sock").getFullPathName());
    EXPECT_TRUE(startFolder.setAsCurrentWorkingDirectory());
}

INSTANTIATE_TEST_SUITE_P(
    Environment, RuntimeFolder,
    testing::Values(RuntimeCase { "Own", Runtime::own, true },
                    RuntimeCase { "OfAnotherUser", Runtime::ofAnotherUser, false },
                    RuntimeCase { "RelativePath", Runtime::relative, false },
                    RuntimeCase { "Unset", Runtime::unset, false }),
    [](const testing::TestParamInfo<RuntimeCase>& param) { return param.param.name; });
}
