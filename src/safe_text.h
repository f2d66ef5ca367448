// Text from outside the program (disks, log files, host commands, file
// names) as it is printed. On a terminal its control bytes would act (clear
// the screen, set the window title), so there they show as \ooo; off a
// terminal the text goes out byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard output is a terminal (asked once per process).
bool output_is_terminal();
// Decides the answer instead of asking (tests); none asks again.
void set_output_is_terminal(std::optional<bool> terminal);

// `text` as printed: on a terminal every byte below 0x20 but tab, and 0x7F,
// as a backslash and three octal digits; elsewhere unchanged.
std::string shown(std::string_view text);
// The same for a log line: its own last line feed stays a line feed.
std::string shown_line(std::string_view line);

// `text` for an HTML page: &, <, >, " and ' as character references.
std::string html_escape(const std::string& text);
