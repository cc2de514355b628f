/*
 * Answers where the running program lies and where it was started, and builds the program's
 * special folders on that. getExecutableFile asks /proc first; failing that, it hands the loader's
 * path, the start folder and PATH to executableFromLoaderPath. The start folder is captured during
 * static initialisation, so a later change of the current folder does not alter how relative paths
 * resolve.
 */
#include "ExecutableLocation.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Taken while the program's static data is set up, before main runs.
const std::string startFolderPath = []
{
    // getcwd allocates the buffer itself when given null, so it is released with free. On failure
    // the string stays empty and getStartFolder falls back to the current folder.
    std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    return path != nullptr ? std::string(path.get()) : std::string();
}();

juce::String resolvedLinks(const juce::String& path)
{
    // realpath returns null for a path that does not exist, for example; the path then comes back
    // unchanged.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.toRawUTF8(), nullptr), &std::free);
    return resolved != nullptr ? juce::String::fromUTF8(resolved.get()) : path;
}

// The kernel's own name of the running executable, links resolved; empty
// where /proc is missing.
juce::String procExecutable()
{
    std::vector<char> buffer(256);
    for (;;)
    {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0)
            return {};
        // readlink cuts a long name short without an error and adds no terminator, so a full
        // buffer counts as too small: 255 bytes fit in 256, but 256 bytes lead to another try with
        // 512.
        if (static_cast<size_t>(length) < buffer.size())
            return juce::String::fromUTF8(buffer.data(), static_cast<int>(length));
        if (buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}
}

juce::File getStartFolder()
{
    return startFolderPath.empty() ? juce::File::getCurrentWorkingDirectory()
                                   : juce::File(juce::String::fromUTF8(startFolderPath.c_str()));
}

juce::File executableFromLoaderPath(const juce::String& loaderPath, const juce::File& startFolder,
                                    const juce::String& searchPath)
{
    if (loaderPath.isEmpty())
        return {};
    if (loaderPath.startsWithChar('/'))
        return juce::File(resolvedLinks(loaderPath));
    if (! loaderPath.containsChar('/'))
    {
        // Started by bare name: the shell found it through the search path.
        for (const juce::String& folder : juce::StringArray::fromTokens(searchPath, ":", ""))
        {
            // An empty entry means the start folder, and a relative one is taken against it:
            // started in /work, "/usr/bin::bin" searches /usr/bin, /work and /work/bin.
            const juce::File base = folder.isEmpty() ? startFolder : startFolder.getChildFile(folder);
            const juce::File candidate = base.getChildFile(loaderPath);
            // Folders can pass the X_OK test too, hence the file check.
            if (candidate.existsAsFile() && ::access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return juce::File(resolvedLinks(candidate.getFullPathName()));
        }
    }
    // Also reached by a bare name that the search did not find.
    return juce::File(resolvedLinks(startFolder.getChildFile(loaderPath).getFullPathName()));
}

juce::File getExecutableFile()
{
    const juce::String fromProc = procExecutable();
    if (fromProc.startsWithChar('/'))
        return juce::File(fromProc);

    // Without /proc the loader answers the path the program was started by.
    Dl_info info {};
    // Unlike many C calls, dladdr returns 0 on failure.
    if (dladdr(reinterpret_cast<const void*>(&getExecutableFile), &info) == 0 || info.dli_fname == nullptr)
        return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    const char* searchPath = std::getenv("PATH");
    return executableFromLoaderPath(juce::String::fromUTF8(info.dli_fname), getStartFolder(),
                                    juce::String::fromUTF8(searchPath != nullptr ? searchPath : ""));
}

juce::File getSpecialLocation(juce::File::SpecialLocationType kind)
{
    if (kind == juce::File::currentExecutableFile || kind == juce::File::currentApplicationFile)
        return getExecutableFile();
    if (kind != juce::File::tempDirectory)
        return juce::File::getSpecialLocation(kind);

    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules ask.
    const juce::File cache = (cacheHome != nullptr && cacheHome[0] == '/')
                               ? juce::File(juce::String::fromUTF8(cacheHome))
                               : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".cache");
    // An executable named Tool.bin gets the folder Tool, by default under ~/.cache.
    const juce::File folder = cache.getChildFile(getExecutableFile().getFileNameWithoutExtension());
    folder.createDirectory();
    return folder;
}
