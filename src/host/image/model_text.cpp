#include "host/image/model_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "host/host.h"

namespace host {

void fault(const char* what) { throw Fault{what}; }

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// Accumulates digits of `base` into a value no larger than `max`.
std::uint64_t digits_value(std::string_view w, unsigned base, std::uint64_t max, const char* bad)
{
    if (w.empty())
        fault(bad);
    for (char c : w) {
        int d = hex_digit(c);
        if (d < 0 || unsigned(d) >= base)
            fault(bad);
    }
    std::uint64_t v = 0;
    for (char c : w) {
        auto d = std::uint64_t(hex_digit(c));
        if (d > max || v > (max - d) / base)
            fault("number out of range");
        v = v * base + d;
    }
    return v;
}

}  // namespace

std::uint64_t unsigned_number(std::string_view w, std::uint64_t max)
{
    return digits_value(w, 10, max, "bad number");
}

std::int64_t signed_number(std::string_view w, std::int64_t min, std::int64_t max)
{
    bool negative = !w.empty() && w.front() == '-';
    if (negative)
        w.remove_prefix(1);
    // Magnitudes up to 2^63 cover every int64_t value.
    std::uint64_t mag = digits_value(w, 10, std::uint64_t(1) << 63, "bad number");
    if (!negative && mag > std::uint64_t(INT64_MAX))
        fault("number out of range");
    std::int64_t v = negative ? (mag == 0 ? 0 : -std::int64_t(mag - 1) - 1) : std::int64_t(mag);
    if (v < min || v > max)
        fault("number out of range");
    return v;
}

// A hexadecimal number, with or without 0x.
unsigned hex_number(std::string_view w, unsigned max)
{
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X'))
        w.remove_prefix(2);
    return unsigned(digits_value(w, 16, max, "bad hex number"));
}

namespace {


// Hex digit values by character, -1 for any other character.
constexpr std::array<signed char, 256> hex_values = [] {
    std::array<signed char, 256> v {};
    v.fill(-1);
    for (int c = 0; c < 10; ++c)
        v['0' + c] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) {
        v['a' + c] = static_cast<signed char>(10 + c);
        v['A' + c] = static_cast<signed char>(10 + c);
    }
    return v;
}();

}  // namespace

// The remaining words as a run of hex bytes (at least one), in one pass over
// the rest of the line. Words are taken in order; within a word a bad digit
// is reported before an odd count of digits.
std::vector<unsigned char> hex_data(Words& w)
{
    std::string_view text = w.rest();
    std::vector<unsigned char> bytes(text.size() / 2 + 1);
    unsigned char* out = bytes.data();
    const char* p = text.data();
    const char* const end = p + text.size();
    int high = -1;  // the first digit of a pair, while the second is awaited
    while (p < end) {
        // The common shape first: two digits and a blank, again and again.
        if (high < 0) {
            while (end - p > 2) {
                int h = hex_values[static_cast<unsigned char>(p[0])];
                int l = hex_values[static_cast<unsigned char>(p[1])];
                if ((h | l) < 0 || !is_blank(p[2]))
                    break;
                *out++ = static_cast<unsigned char>(h * 16 + l);
                p += 3;
            }
            if (p == end)
                break;
        }
        char c = *p++;
        if (is_blank(c)) {
            if (high >= 0)
                fault("odd number of hex digits");
            continue;
        }
        int d = hex_values[static_cast<unsigned char>(c)];
        if (d < 0)
            fault("bad hex digit");
        if (high < 0) {
            high = d;
        } else {
            *out++ = static_cast<unsigned char>(high * 16 + d);
            high = -1;
        }
    }
    if (high >= 0)
        fault("odd number of hex digits");
    bytes.resize(std::size_t(out - bytes.data()));
    return bytes;
}

std::vector<LineWord> split_words(std::string_view line)
{
    std::vector<LineWord> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        if (i > start)
            out.push_back({start, line.substr(start, i - start)});
    }
    return out;
}

NextLine lines_of(std::string_view text)
{
    return [text](std::string_view& line) mutable {
        if (text.empty())
            return false;
        std::size_t eol = text.find('\n');
        line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        return true;
    };
}

std::string hex_run(std::span<const unsigned char> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string hex_byte(unsigned value)
{
    const unsigned char b = static_cast<unsigned char>(value & 0xFF);
    return hex_run({&b, 1});
}

std::string error_text(int error)
{
    auto name = errno_name(error);
    return name ? *name : std::to_string(error);
}

bool holds_text(std::string_view text, bool one_word)
{
    if (text.empty() || is_blank(text.front()) || is_blank(text.back()) || text.find('\n') != std::string_view::npos)
        return false;
    return !one_word || std::none_of(text.begin(), text.end(), is_blank);
}

}  // namespace host
