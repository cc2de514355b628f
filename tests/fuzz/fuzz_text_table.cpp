// Fuzzes the text-table reader: every section of any bytes read as a table,
// and any bytes decoded as one entry line. The reader must stay inside the
// table and its buffers, store at most the count asked for, and yield
// well-formed texts; an entry without escapes must read back as the bytes
// between its quotes.
#include "Loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "text-table reader: %s\n", what);
    std::abort();
}

void readTable(const std::uint8_t* data, std::size_t size, FlgTable section, int max)
{
    const juce::String sentinel("\x01untouched");
    std::vector<juce::String> out(static_cast<std::size_t>(max) + 1, sentinel);
    const unsigned char* table = data;
    const int length = static_cast<int>(size);

    TxtLoader::Load(&table, &length, section, out.data(), max);

    if (out[static_cast<std::size_t>(max)] != sentinel)
        fail("stored more entries than asked for");

    bool stored = true;
    for (int i = 0; i < max; ++i)
    {
        const auto& text = out[static_cast<std::size_t>(i)];
        if (text == sentinel)
        {
            stored = false;
            continue;
        }
        if (! stored)
            fail("entries stored with a gap");
        // Each invalid byte of at most 2047 becomes one replacement character.
        if (text.getNumBytesAsUTF8() > 3 * (TxtLoader::kEntryBufferSize - 1))
            fail("an entry longer than its buffer allows");
        if (! juce::CharPointer_UTF8::isValidString(text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8())))
            fail("an entry that is not valid UTF-8");
    }
}

void readLine(const std::uint8_t* data, std::size_t size)
{
    const auto* line = reinterpret_cast<const char*>(data);
    for (const std::size_t outSize : { std::size_t { 1 }, std::size_t { 5 }, TxtLoader::kEntryBufferSize })
    {
        std::vector<char> out(outSize + 1, '\x7F');
        const std::size_t written = TxtLoader::Read(line, size, out.data(), outSize);

        if (written >= outSize || out[written] != '\0' || out[outSize] != '\x7F')
            fail("a decoded entry past its buffer or without its end");

        const std::string_view text(line, size);
        const auto open = text.find('"');
        if (open == std::string_view::npos)
        {
            if (written != 0)
                fail("text from a line without a quote");
            continue;
        }
        auto quoted = text.substr(open + 1);
        quoted = quoted.substr(0, quoted.find('"'));
        if (quoted.find('\\') == std::string_view::npos && quoted.size() < outSize
            && std::string_view(out.data(), written) != quoted)
            fail("an entry without escapes differs from the bytes between its quotes");
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;

    readTable(data, size, FLG_STR, static_cast<int>(TxtLoader::kTextCount));
    readTable(data, size, FLG_FONT_MAC, static_cast<int>(kLocaleCount));
    readTable(data, size, FLG_LANG, static_cast<int>(kLocaleCount));
    readTable(data, size, FLG_STR, 1);
    readLine(data, size);
    return 0;
}
