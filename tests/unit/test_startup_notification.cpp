// The launcher's startup sequence as the launcher reads it: the "remove"
// message, put back together from its 20-byte client messages and read with
// the protocol's quoting, names the very id the launcher gave; and the time
// of the launch is taken from the id's "_TIME" suffix only when it is one.
#include <gtest/gtest.h>

#include "CaseName.h"
#include "StartupNotification.h"

#include <cstdint>
#include <optional>
#include <string>

namespace
{
// The message as a launcher receives it: the pieces in order until the
// first NUL; nothing when a piece after the NUL holds anything but NULs.
std::optional<std::string> reassembled(const std::vector<StartupNotification::Chunk>& chunks)
{
    std::string bytes;
    for (const auto& chunk : chunks)
        bytes.append(chunk.data(), chunk.size());
    const auto end = bytes.find('\0');
    if (end == std::string::npos || bytes.find_first_not_of('\0', end) != std::string::npos)
        return std::nullopt;
    return bytes.substr(0, end);
}

// A "remove" message's ID as the protocol reads a key's value: in double
// quotes a backslash takes the next byte as it is; without quotes the value
// ends at a blank.
std::optional<std::string> removedId(const std::string& message)
{
    const std::string prefix = "remove:";
    if (message.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    size_t at = message.find_first_not_of(' ', prefix.size());
    if (at == std::string::npos || message.compare(at, 3, "ID=") != 0)
        return std::nullopt;
    at += 3;
    std::string value;
    bool quoted = false;
    for (; at < message.size(); ++at)
    {
        const char c = message[at];
        if (c == '"')
            quoted = ! quoted;
        else if (c == '\\' && at + 1 < message.size())
            value += message[++at];
        else if (c == ' ' && ! quoted)
            break;
        else
            value += c;
    }
    if (quoted || message.find_first_not_of(' ', at) != std::string::npos)
        return std::nullopt;
    return value;
}

struct RemoveCase
{
    const char* name;
    std::string id;
};

std::string longId()
{
    std::string id;
    for (int i = 0; id.size() < 300; ++i)
        id += "launcher/" + std::to_string(i) + "-\"q\" \\ ";
    return id + "_TIME99";
}

const RemoveCase kRemoveCases[] = {
    { "plain", "gnome-shell/QMXUpdateProgram/1234-0-host_TIME56789" },
    { "blanks", "kde launch 7 on host_TIME1" },
    { "quotes", "say \"hi\"_TIME2" },
    { "backslashes", "C:\\path\\ \\\"_TIME3" },
    { "ending_in_backslash", "id\\" },
    { "long_over_many_pieces", longId() },
    { "one_piece_exactly", std::string(19 - std::string("remove: ID=\"\"").size(), 'x') },
    { "one_byte_over_a_piece", std::string(20 - std::string("remove: ID=\"\"").size(), 'x') },
    { "non_ascii", "gnome-shell/Aktualisierung-\xc3\xbc_TIME4" },
};

class RemoveMessage : public testing::TestWithParam<RemoveCase>
{
};

TEST_P(RemoveMessage, NamesTheLaunchersIdWhenPutBackTogether)
{
    const std::string& id = GetParam().id;
    const auto chunks = StartupNotification::chunksOf(StartupNotification::removeMessage(id));
    const auto message = reassembled(chunks);
    ASSERT_TRUE(message) << "the pieces do not end in NULs only";
    // Every piece carries something: the last holds the ending NUL at least.
    EXPECT_EQ(chunks.size(), message->size() / StartupNotification::kChunkBytes + 1);
    EXPECT_EQ(removedId(*message), id) << "message: " << *message;
}

INSTANTIATE_TEST_SUITE_P(StartupNotification, RemoveMessage, testing::ValuesIn(kRemoveCases),
                         [](const testing::TestParamInfo<RemoveCase>& param) { return caseNameOf(param.param.name); });

TEST(StartupNotificationRemoveMessage, QuotesTheValueAndEscapesQuotesAndBackslashesOnly)
{
    EXPECT_EQ(StartupNotification::removeMessage("a b\"c\\d"), "remove: ID=\"a b\\\"c\\\\d\"");
}

TEST(StartupNotificationChunks, TheEndingNulStartsAPieceOfItsOwnWhenTheTextFillsOne)
{
    const std::string twenty(StartupNotification::kChunkBytes, 'x');
    const auto chunks = StartupNotification::chunksOf(twenty);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(std::string(chunks[0].data(), chunks[0].size()), twenty);
    EXPECT_EQ(chunks[1], StartupNotification::Chunk {});
}

struct TimeCase
{
    const char* id;
    std::optional<std::uint32_t> time;
};

const TimeCase kTimeCases[] = {
    { "shell/QMXUpdateProgram/7-0-host_TIME123456", 123456u },
    { "shell_TIME0", 0u }, // a launch that asked for no focus
    { "a_TIME5_TIME77", 77u },
    { "shell_TIME4294967295", 4294967295u },
    { "shell/QMXUpdateProgram/7-0-host", std::nullopt },
    { "", std::nullopt },
    { "shell_TIME", std::nullopt },
    { "shell_TIMEsoon", std::nullopt },
    { "shell_TIME12ab", std::nullopt },
    { "shell_TIME-12", std::nullopt },
    { "shell_TIME+12", std::nullopt },
    { "shell_TIME 12", std::nullopt },
    { "shell_TIME4294967296", std::nullopt },
    { "shell_TIME99999999999999999999", std::nullopt },
    { "shell_time123", std::nullopt },
};

class LaunchTime : public testing::TestWithParam<TimeCase>
{
};

TEST_P(LaunchTime, IsTheNumberAfterTheLastTimeMarkerOnly)
{
    EXPECT_EQ(StartupNotification::launchTime(GetParam().id), GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(StartupNotification, LaunchTime, testing::ValuesIn(kTimeCases),
                         [](const testing::TestParamInfo<TimeCase>& param) {
                             return caseNameOf(param.param.id) + "_" + std::to_string(param.index);
                         });
}
