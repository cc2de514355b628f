/*
 * Splits a command line into options and operands, one item for each call of next. The position
 * and the "--" state live in the object, so calls continue where the last one stopped, beginning
 * after the program's name. Options with a value go through valueOf, which can also be used alone
 * and moves the caller's index itself.
 */
#include "CommandLine.h"

#include <cstring>
#include <utility>

CommandLine::CommandLine(int argc, const char* const* argv, std::vector<Option> options)
    : m_argc(argc), m_argv(argv), m_options(std::move(options))
{
}

bool CommandLine::valueOf(const char* name, int argc, const char* const* argv, int& at, std::string& value,
                          bool& missing)
{
    const std::size_t length = std::strlen(name);
    const char* argument = argv[at];
    missing = false;
    if (std::strncmp(argument, name, length) != 0)
        return false;
    // With name "--wait", "--wait=5" gives "5" and moves at by one. "--wait=" gives an empty
    // value, which is not a missing one.
    if (argument[length] == '=')
    {
        value = argument + length + 1;
        ++at;
        return true;
    }
    // The name was only a prefix, as "--wait" is of "--waiting", so this is another option.
    if (argument[length] != '\0')
        return false;
    if (at + 1 >= argc)
    {
        missing = true;
        ++at;
        return true;
    }
    // The next argument is taken whatever it looks like: "--wait --yes" makes "--yes" the value.
    value = argv[at + 1];
    at += 2;
    return true;
}

bool CommandLine::next(Item& item)
{
    item = Item {};
    while (m_at < m_argc)
    {
        const char* argument = m_argv[m_at];
        if (m_optionsEnded || argument[0] != '-' || argument[1] == '\0')
        {
            item.kind = Item::Kind::operand;
            item.text = argument;
            ++m_at;
            return true;
        }
        if (std::strcmp(argument, "--") == 0)
        {
            m_optionsEnded = true;
            ++m_at;
            continue;
        }
        for (const Option& option : m_options)
        {
            if (! option.takesValue)
            {
                if (std::strcmp(argument, option.name) == 0
                    || (option.alias != nullptr && std::strcmp(argument, option.alias) == 0))
                {
                    item.kind = Item::Kind::option;
                    item.id = option.id;
                    ++m_at;
                    return true;
                }
                // A flag has to match whole, so "--yes=1" ends up as an unknown option.
                continue;
            }
            bool missing = false;
            if (valueOf(option.name, m_argc, m_argv, m_at, item.value, missing))
            {
                item.kind = missing ? Item::Kind::missingValue : Item::Kind::option;
                item.id = option.id;
                return true;
            }
        }
        item.kind = Item::Kind::unknownOption;
        item.text = argument;
        ++m_at;
        return true;
    }
    return false;
}
