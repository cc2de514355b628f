#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

// A folder of the test's own, made under the temporary folder with a name
// nobody else can get (mkdtemp), and removed with everything in it when the
// test is done. Tests run in parallel processes: a fixed or "next free" name
// could be taken, or deleted, by another test at the same time.
class ScratchFolder
{
public:
    explicit ScratchFolder(const char* prefix = "qmx-test")
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/" + prefix
                            + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_folder = juce::File(juce::String::fromUTF8(pattern.c_str()));
    }

    ~ScratchFolder()
    {
        if (m_folder != juce::File())
            m_folder.deleteRecursively();
    }

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Empty when the folder could not be made.
    const juce::File& get() const { return m_folder; }
    juce::File getChildFile(const juce::String& name) const { return m_folder.getChildFile(name); }
    bool isValid() const { return m_folder.isDirectory(); }

private:
    juce::File m_folder;
};
