// Outside text as printed on a terminal and elsewhere.
#include <gtest/gtest.h>

#include "run.h"
#include "safe_text.h"

namespace {

// Checks that control bytes other than tab become a backslash and three octal digits when output
// counts as a terminal, and that text passes unchanged otherwise; Terminal forces either answer
// for its scope and hands back nullopt at the end.
struct Terminal {
    explicit Terminal(bool on) { set_output_is_terminal(on); }
    ~Terminal() { set_output_is_terminal(std::nullopt); }
};

TEST(SafeText, ControlBytesShowAsOctalOnATerminal)
{
    Terminal on(true);
    const struct {
        std::string text, shown;
    } cases[] = {
        {"ATA", "ATA"},
        {"\x1b]0;title\x07", "\\033]0;title\\007"},
        {"a\tb", "a\tb"},
        {"\x7f\x1f\x01", "\\177\\037\\001"},
        {std::string("a\0b", 3), "a\\000b"},
        {"\r\n", "\\015\\012"},
        {"\x80\xff\xc3\xa9 ~", "\x80\xff\xc3\xa9 ~"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.text), c.shown) << c.shown;
    // shown_line() spares one final newline; an earlier one is escaped.
    EXPECT_EQ(shown_line("x\x1b[2J\n"), "x\\033[2J\n");
    EXPECT_EQ(shown_line("x\n\n"), "x\\012\n");
    EXPECT_EQ(shown_line("x\x1b"), "x\\033");
}

TEST(SafeText, UnchangedOffATerminal)
{
    Terminal off(false);
    // The explicit length keeps the zero byte and what follows it.
    const std::string bytes("\x1b]0;t\x07\x7f\0\n", 9);
    EXPECT_EQ(shown(bytes), bytes);
    EXPECT_EQ(shown_line(bytes), bytes);
}

}  // namespace
