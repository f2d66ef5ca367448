// The options of the command line, in one table: what each is called, what
// it takes, its piece of the usage text, whether --json and --metrics go
// with it, how a capture runs it and what it sets in the run. The parser,
// the usage text, the refusals and the capture's option sets read it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run.h"

// The program's version, printed by -V.
inline constexpr char version_text[] = "1.07";

// What an option takes after it: nothing, any word (an empty one too), a
// name that may not be empty, a directory name, or a number from 1 to the
// option's most.
enum class option_arg { none, word, name, directory, number };

// How a capture runs an option: not at all, alone (once with each of its
// sample arguments, then once with each of its partners), or once for
// every disk, with the disk's name.
enum class capture_run { never, alone, per_disk };

// An option that ends the command line where it stands: -h, -V.
enum class option_stop { none, usage, version };

struct option_spec {
    char letter = 0;        // 0: a long option only
    std::string_view name;  // the long name, or empty
    option_arg arg = option_arg::none;
    // Its piece of the usage text and of the part after "More options"
    // (each piece ends in a line feed when it ends a line).
    std::string_view usage;
    std::string_view more_usage;
    bool with_json = false;    // --json accepts it
    bool with_metrics = true;  // --metrics accepts it
    capture_run capture = capture_run::never;
    std::string_view samples;   // the arguments of its runs alone, blank between
    std::string_view partners;  // the option sets it is also run with, '|' between
    bool capture_own = false;   // the capture's own: not handed to its runs
    // What it does to the run: adds 1 to `counter` (sets it to 1 when
    // `once`) and to `also`, keeps its argument in `text` or `number`,
    // clears `display` when `quiet`.
    int run_state::*counter = nullptr;
    int run_state::*also = nullptr;
    bool once = false;
    bool quiet = false;
    std::string run_state::*text = nullptr;
    unsigned run_state::*number = nullptr;
    unsigned most = 0;
    option_stop stop = option_stop::none;
};

// Every option, in the order of the usage text.
const std::vector<option_spec>& option_table();

// One option met on the command line: its entry, its argument, and the
// words it took (its own word and, for a long option, its value's).
struct given_option {
    const option_spec* spec = nullptr;
    std::string arg;
    std::size_t word = 0, words = 1;
    unsigned value = 0;  // of a number option
};

// A command line as the parser read it: the options in their order, the
// first word after them (ignored with all that follows), and how the line
// ended: at its end, at -h or -V, or at a fault (its message, with the
// outside text it names printed after it).
struct command_line {
    std::vector<given_option> given;
    std::size_t end = 0;
    option_stop stop = option_stop::none;
    bool wrong = false;
    std::string fault;
    std::string fault_word;
};

// Options in command-line order, grouped behind one dash or not, up to the
// first word that is not an option or after "--"; words[0] is the program.
command_line parse_command_line(const std::vector<std::string>& words);

// Sets the run's options; -h, -V and a wrong line (its message on standard
// error) print the usage text or the version and end the run.
void apply_command_line(const command_line& line, const char* prog);

// The usage text of -h and of a wrong command line.
std::string usage_text();

// The first option of the run that --json or --metrics does not go with,
// in the order of the table; none when there is none.
std::optional<char> json_refused_option();
std::optional<char> metrics_refused_option();

// The words of the command line that the runs of a capture get: all but
// the capture's own options (--capture DIR, --redact, --jobs, --timeout,
// which every run gets from the capture).
std::vector<std::string> capture_extra(const std::vector<std::string>& words, const command_line& line);

// The option sets a capture runs once each, the plain run first; and the
// options it runs for every disk, in order.
std::vector<std::vector<std::string>> capture_sets();
std::vector<std::string> capture_disk_options();
