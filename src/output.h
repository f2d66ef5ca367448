// The output of a run: standard output, standard error and the files the
// run writes (the page and its script). Every write of the program goes
// through one sink, which
//   - shows outside text on a terminal with its control bytes as \ooo,
//   - holds standard output while --json runs (the text goes to standard
//     error when the run fails, the document alone to standard output),
//   - checks every write: the first failure of standard output or of a file
//     is kept, and finish() turns it into one "vesk: write error: ..." line
//     and status 1 (a closed pipe ends the run quietly).
#pragma once

#include <cstdarg>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// What a piece of work said, in order: text for standard output and for
// standard error, the flushes of standard output between them, and marks
// where the caller renders something of its own (the inventory row of a
// disk). Work done on a thread of its own keeps what it says so (see
// keep_said) and the run writes it in the work's turn.
struct said_piece {
    enum class kind { out, err, flush, mark };
    kind what = kind::out;
    std::string text;  // out, err
    int mark = 0;      // mark
};
using transcript = std::vector<said_piece>;

// While it lives, whatever the sink gets on this thread (and every mark)
// goes into `into` instead of the streams.
class keep_said {
public:
    explicit keep_said(transcript& into);
    ~keep_said();
    keep_said(const keep_said&) = delete;
    keep_said& operator=(const keep_said&) = delete;

private:
    transcript* previous_;
};
// Adds a mark to what this thread keeps; nothing when it keeps nothing.
void say_mark(int mark);

// The text of a run that goes to memory instead of the process's standard
// output and standard error (the runs a capture makes).
struct diverted_output {
    std::string out;
    std::string err;
};

class output_sink {
public:
    output_sink() = default;
    output_sink(const output_sink&) = delete;
    output_sink& operator=(const output_sink&) = delete;

    // Where the text goes: the process's streams (null), or `to`, and then
    // standard output is no terminal.
    void send_to(diverted_output* to) { to_ = to; }
    // What standard input gives: the process's own (null), or `text` from
    // its start.
    void read_from(const std::string* text)
    {
        input_ = text;
        input_at_ = 0;
    }
    int input_char();  // the next byte, or EOF

    // Standard output (held under hold_out()) and standard error.
    void out(std::string_view text);
    void err(std::string_view text);
    void vout(const char* format, std::va_list args);
    void verr(const char* format, std::va_list args);
    // Hands what standard output buffered to the system, so that a message
    // on standard error follows it.
    void flush_out();
    // Writes what a piece of work said, in order; `mark` renders its marks.
    template <typename Mark> void replay(const transcript& said, Mark&& mark)
    {
        for (const said_piece& p : said) {
            switch (p.what) {
            case said_piece::kind::out: out(p.text); break;
            case said_piece::kind::err: err(p.text); break;
            case said_piece::kind::flush: flush_out(); break;
            case said_piece::kind::mark: mark(p.mark); break;
            }
        }
    }

    // Standard output is kept in memory from now on, until take_held().
    void hold_out();
    std::string take_held();

    // `text` written to an open file of the run (the page, the script).
    void to_file(std::ostream& file, std::string_view text);
    // A file of the run could not be completed: `path` and the error.
    void file_failed(const std::string& path, int error);

    // Standard output is a terminal (asked once per sink); tests decide it.
    bool terminal();
    void set_terminal(std::optional<bool> terminal) { terminal_ = terminal; }
    // `text` as shown on standard output: on a terminal every byte below
    // 0x20 but tab, and 0x7F, as a backslash and three octal digits.
    std::string shown(std::string_view text);
    // The same for a log line: its own last line feed stays a line feed.
    std::string shown_line(std::string_view line);

    // Flushes standard output and reports the first write failure: the
    // run's status, or 1 after one line on standard error (a closed pipe
    // keeps the status and says nothing).
    int finish(int status);

private:
    void checked_out(std::string_view text);
    void out_failed(int error);

    diverted_output* to_ = nullptr;
    const std::string* input_ = nullptr;
    std::size_t input_at_ = 0;
    std::optional<bool> terminal_;
    bool holding_ = false;
    std::string held_;
    int out_error_ = 0;           // first errno of standard output
    std::string file_error_;      // "PATH: REASON" of the first failed file
    int file_errno_ = 0;          // errno of the first failed file write
};

// Control bytes of `text` as \ooo (what shown() does on a terminal).
std::string escape_controls(std::string_view text);
