// The text of a model file (device models and adapter models alike): lines
// of words, numbers and runs of hex bytes, read with the first fault ending
// the reading, and written in the forms the reading takes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Where a model text went wrong.
struct ModelFault {
    int line = 0;
    std::string fault;
};

// What a line reader throws; read_model_lines() makes it a ModelFault.
struct Fault {
    const char* what;
};

[[noreturn]] void fault(const char* what);

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of one line, taken from the front as they are asked for.
class Words {
public:
    explicit Words(std::string_view line) : line_(line) { skip_blanks(); }

    bool done() const { return at_ == line_.size(); }
    std::string_view peek() const { return line_.substr(at_, word_end() - at_); }
    std::string_view next()
    {
        if (done())
            fault("missing words");
        std::size_t end = word_end();
        std::string_view w = line_.substr(at_, end - at_);
        at_ = end;
        skip_blanks();
        return w;
    }
    void end() const
    {
        if (!done())
            fault("extra words");
    }
    // The rest of the line from the next word on, without trailing blanks.
    std::string_view rest()
    {
        if (done())
            fault("missing words");
        std::string_view r = line_.substr(at_);
        while (!r.empty() && is_blank(r.back()))
            r.remove_suffix(1);
        at_ = line_.size();
        return r;
    }

private:
    void skip_blanks()
    {
        while (at_ < line_.size() && is_blank(line_[at_]))
            ++at_;
    }
    std::size_t word_end() const
    {
        std::size_t e = at_;
        while (e < line_.size() && !is_blank(line_[e]))
            ++e;
        return e;
    }

    std::string_view line_;
    std::size_t at_ = 0;  // the start of the next word, or the end
};

// The value of a hex digit, -1 for any other character.
int hex_digit(char c);
// A decimal number no larger than `max`.
std::uint64_t unsigned_number(std::string_view w, std::uint64_t max);
// A decimal number, with or without a minus sign, in [min, max].
std::int64_t signed_number(std::string_view w, std::int64_t min, std::int64_t max);
// A hexadecimal number, with or without 0x.
unsigned hex_number(std::string_view w, unsigned max);
// The remaining words as a run of hex bytes (at least one).
std::vector<unsigned char> hex_data(Words& w);

// The lines of a model text, one at a time, without their line feeds; false
// at the end. A line stays valid until the next call.
using NextLine = std::function<bool(std::string_view& line)>;

// The lines of a text held whole.
NextLine lines_of(std::string_view text);

// Reads a model text line by line: empty lines and "#" lines are skipped,
// every other line goes to `parse_line` with its number. The first fault
// ends the reading and is reported in `result`; false then.
template <typename F>
bool read_model_lines(const NextLine& next, ModelFault& result, F parse_line)
{
    int number = 0;
    std::string_view line;
    while (next(line)) {
        ++number;

        Words w(line);
        if (w.done() || w.peek().front() == '#')
            continue;
        try {
            parse_line(w, number);
        } catch (const Fault& f) {
            result = {number, f.what};
            return false;
        }
    }
    return true;
}

// The words of a line (separated by blanks or tabs) and where each starts.
struct LineWord {
    std::size_t start;
    std::string_view text;
};
std::vector<LineWord> split_words(std::string_view line);

// Writing. The bytes as one run of hex digits, two a byte, in lower case
// (empty for no bytes).
std::string hex_run(std::span<const unsigned char> bytes);
// Text as printf makes it from `pattern` and `args` (numbers and C strings).
template <class... A>
std::string format_text(const char* pattern, A... args)
{
    int n = std::snprintf(nullptr, 0, pattern, args...);
    if (n <= 0)
        return {};
    std::string text(std::size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern, args...);
    text.pop_back();
    return text;
}
// One byte as two hex digits.
std::string hex_byte(unsigned value);
// The errno word of an `error` line: the symbolic name of the value, else
// its number (which no reader takes).
std::string error_text(int error);
// Whether a word (`one_word`) or the rest of a line holds `text` as it is:
// not empty, no blank at either end, no line feed, and for a word no blank
// at all.
bool holds_text(std::string_view text, bool one_word);

}  // namespace host
