#pragma once

#include <juce_core/juce_core.h>

// Where the running program lies and where it was started, as the kernel or,
// without /proc, the loader tells it.

// The path of the running executable, however it was started, with every
// symbolic link resolved.
juce::File getExecutableFile();
// The executable named by the loader's answer for the main program (argv[0] as
// started): a bare name is looked up in the search path, any other relative
// path is taken against the start folder, and links are resolved.
juce::File executableFromLoaderPath(const juce::String& loaderPath, const juce::File& startFolder,
                                    const juce::String& searchPath);
// The current folder at the moment the program started, before anything
// could change it.
juce::File getStartFolder();
// The toolkit's special locations, with the executable, the application and
// the temporary folder answered for this program.
juce::File getSpecialLocation(juce::File::SpecialLocationType kind);
