#pragma once

#include <string>
#include <vector>

// Reads a command line as all of the updater's programs do: an argument that
// starts with '-' (but is not "-" alone) is an option until "--" ends them;
// everything else is an operand. An option is "--name" or a short alias
// ("-h"); one that takes a value has it as "--name VALUE" or "--name=VALUE".
class CommandLine
{
public:
    struct Option
    {
        int id;
        const char* name;           // "--wait"
        const char* alias;          // "-y", or null
        bool takesValue = false;
    };

    struct Item
    {
        enum class Kind
        {
            option,         // id and, for an option that takes one, value
            operand,        // text
            unknownOption,  // text: the argument as given
            missingValue    // id: an option that takes a value ended the line
        };
        Kind kind = Kind::operand;
        int id = -1;
        std::string text;
        std::string value;
    };

    CommandLine(int argc, const char* const* argv, std::vector<Option> options);

    // The next item, in the order given; false at the end of the line.
    bool next(Item& item);

    // "--name VALUE" or "--name=VALUE" at argv[at]: true with the value (or
    // with missing set at the end of the line), at moved past it; false when
    // argv[at] is not this option.
    static bool valueOf(const char* name, int argc, const char* const* argv, int& at, std::string& value,
                        bool& missing);

private:
    int m_argc;
    const char* const* m_argv;
    std::vector<Option> m_options;
    int m_at = 1;
    bool m_optionsEnded = false;
};
