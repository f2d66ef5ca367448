// Reading outside text with bounded memory: lines of bounded length and the
// largest host-command output or device model the layer takes in.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace host {

// Host-command outputs and device model files beyond these sizes are refused.
constexpr std::size_t MAX_COMMAND_OUTPUT = std::size_t(64) << 20;
constexpr std::size_t MAX_MODEL_FILE = std::size_t(32) << 20;

// Reads the next line of `in` into `line` without its line feed, keeping at
// most `max` characters; the rest of a longer line is read over and dropped,
// and `cut` (when given) tells so. False when the input had nothing left.
bool read_line(std::istream& in, std::string& line, std::size_t max, bool* cut = nullptr);

// The same for a line of which only the start is wanted: reading stops at
// the cut, and the rest of a longer line is left unread.
bool read_line_start(std::istream& in, std::string& line, std::size_t max);

}  // namespace host
