// The first line that contains a text, through the index of line suffixes.
#include "line_index.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

TEST(LineIndex, FirstLineThatContainsTheText)
{
    const std::string text = "0x80 /pci@0,0/pci1000,30@3/sd@1,0 extra /pci@0,0/x\n"
                             "\n"
                             "0x81 /pci@0,0/pci1000,30@3/sd@1\n"
                             "0x82\t/devices/pci@0,0/pci1000,30@3/sd@2,0:a\n"
                             "0x83 /pci@0,0/pci1000,30@3/sd@2,0\n"
                             "0x84 /pci@0,0/pci1000,30@3/sd@1,0\n"
                             "no slash here\n"
                             "/\n"
                             "/sd@9,0 last line without a feed";
    const struct {
        const char* needle;
        std::optional<std::string_view> line;  // its first word
    } cases[] = {
        {"/pci@0,0/pci1000,30@3/sd@1,0", "0x80"},  // the first of two lines
        {"/pci@0,0/pci1000,30@3/sd@1", "0x80"},    // a prefix of a longer path counts
        {"/pci@0,0/pci1000,30@3/sd@2,0", "0x82"},  // inside a longer word
        {"/pci@0,0/x", "0x80"},                    // after the first path of a line
        {"/sd@2,0:a", "0x82"},
        {"/pci@0,0/pci1000,30@3/sd@3,0", std::nullopt},
        {"/pci@0,0/pci1000,30@3/sd@1,0 extra /pci@0,0/x and more", std::nullopt},
        {"/sd@1,0 extra", "0x80"},  // across a blank
        {"/x\n", std::nullopt},     // never across a line feed
        {"/", "0x80"},
        {"//", std::nullopt},
        {"/sd@9,0", "/sd@9,0"},  // a line that starts with the anchor
        {"without a feed", "/sd@9,0"},
        {"pci@0,0/pci1000,30@3/sd@2,0", "0x82"},  // the part before the first slash checked in place
        {"devices/pci@0,0", "0x82"},
        {"0x81 /pci", "0x81"},
        {"extra /pci@0,0/x", "0x80"},
        {"ci1000,30@3/sd@1,", "0x80"},
        {"x/sd@1", std::nullopt},
        {"last line without a feed\n/", std::nullopt},
        {"sd@2", "0x82"},  // no anchor at all: line by line
        {"slash", "no"},
        {"", "0x80"},
        {"0x84", "0x84"},
    };
    line_index index(text, '/');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        auto line = index.first_containing(text, c.needle);
        ASSERT_EQ(line.has_value(), c.line.has_value());
        if (line) {
            EXPECT_EQ(line->substr(0, line->find_first_of(" \t")), *c.line);
            EXPECT_NE(line->find(c.needle), std::string_view::npos);
            EXPECT_EQ(line->find('\n'), std::string_view::npos);
        }
    }
}

TEST(LineIndex, AgreesWithAScanOfEveryLine)
{
    // Long shared prefixes, paths that are prefixes of others, NUL and high
    // bytes, equal lines: the index answers as a scan would.
    std::string text;
    const std::string parts[] = {"/pci@0,0/pci8086,340a@", "/pci@0,0/pci8086,340a@1", std::string("/a\0b", 4),
                                 std::string("/a\0", 3), std::string("\0\0", 2), "/\xff\x80", "/sd@1,0", "/sd@1,0:q", "/", "//"};
    for (int i = 0; i < 300; ++i) {
        text += "0x" + std::to_string(i) + " ";
        for (int k = 0; k <= i % 4; ++k)
            text += parts[(i * 7 + k * 3) % std::size(parts)];
        text += i % 5 == 0 ? "" : std::to_string(i % 13);
        text += '\n';
    }
    auto scan = [&text](std::string_view needle) -> std::optional<std::string_view> {
        std::string_view rest = text;
        while (!rest.empty()) {
            std::string_view line = rest.substr(0, rest.find('\n'));
            if (line.find(needle) != std::string_view::npos)
                return line;
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        }
        return std::nullopt;
    };
    line_index index(text, '/');
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1))
        for (std::size_t n : {1, 2, 3, 4, 7, 8, 9, 16, 17, 40}) {
            std::string needle = text.substr(at, n);
            for (const std::string& probe : {needle, needle + "9", "x" + needle, text.substr(at > 0 ? at - 1 : 0, n)}) {
                auto want = scan(probe);
                auto got = index.first_containing(text, probe);
                ASSERT_EQ(got.has_value(), want.has_value()) << probe;
                if (got) {
                    ASSERT_EQ(got->data(), want->data()) << probe;
                }
            }
        }
}

TEST(LineIndex, EmptyText)
{
    line_index index("", '/');
    EXPECT_EQ(index.first_containing("", "/pci@0,0"), std::nullopt);
    EXPECT_EQ(index.first_containing("", ""), std::nullopt);
}

}  // namespace
