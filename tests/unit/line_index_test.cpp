// The first line that contains a text, through the index of line suffixes.
#include "line_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(LineIndex, FirstLineThatContainsTheText)
{
    const std::vector<std::string> lines = {
        "0x80 /pci@0,0/pci1000,30@3/sd@1,0 extra /pci@0,0/x",
        "",
        "0x81 /pci@0,0/pci1000,30@3/sd@1",
        "0x82\t/devices/pci@0,0/pci1000,30@3/sd@2,0:a",
        "0x83 /pci@0,0/pci1000,30@3/sd@2,0",
        "0x84 /pci@0,0/pci1000,30@3/sd@1,0",
        "no slash here",
        "/",
    };
    const struct {
        const char* text;
        std::optional<std::size_t> line;
    } cases[] = {
        {"/pci@0,0/pci1000,30@3/sd@1,0", 0},  // the first of two lines
        {"/pci@0,0/pci1000,30@3/sd@1", 0},    // a prefix of a longer path counts
        {"/pci@0,0/pci1000,30@3/sd@2,0", 3},  // inside a longer word
        {"/pci@0,0/x", 0},                    // after the first path of a line
        {"/sd@2,0:a", 3},
        {"/pci@0,0/pci1000,30@3/sd@3,0", std::nullopt},
        {"/pci@0,0/pci1000,30@3/sd@1,0 extra /pci@0,0/x and more", std::nullopt},
        {"/sd@1,0 extra", 0},  // across a blank
        {"/", 0},
        {"//", std::nullopt},
        {"sd@2", 3},  // no slash first: line by line
        {"slash", 6},
        {"", 0},
        {"0x84", 5},
    };
    line_index index(lines, '/');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(index.first_containing(lines, c.text), c.line);
    }
}

TEST(LineIndex, NoLines)
{
    const std::vector<std::string> none;
    line_index index(none, '/');
    EXPECT_EQ(index.first_containing(none, "/pci@0,0"), std::nullopt);
    EXPECT_EQ(index.first_containing(none, ""), std::nullopt);
}

}  // namespace
