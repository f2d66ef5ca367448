// Kernel log lines of the kind Linux writes.
#include "kernel_lines.h"

#include <array>
#include <cctype>

namespace kernel_lines {

namespace {

// Two separate questions are answered about one log line: whether it complains, and which disks it
// names. For the first, is_complaint asks level_of for a level, which tries the bracketed form and
// then the named one; the words of the text decide alone only when neither form fits. For the
// second, disk_names walks the line once and lets small matchers test each position. Those
// matchers share one contract: they return the length of the match, or 0 for none, and refuse a
// name that runs on into further word characters. Nothing is kept between calls.
constexpr auto npos = std::string_view::npos;
constexpr int warning_level = 4;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool xdigit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool word_char(char c) { return digit(c) || lower(c) || (c >= 'A' && c <= 'Z') || c == '_'; }

// The digits at `at`, at most `max` of them; their count.
std::size_t digits(std::string_view s, std::size_t at, std::size_t max = 9)
{
    // The count stops at `max` even when more digits follow. Callers test the character after the
    // counted run, so a ten-digit number is refused there because its tenth digit is no separator.
    std::size_t n = 0;
    while (at + n < s.size() && n < max && digit(s[at + n]))
        n++;
    return n;
}

// "<N>" at the start: N the facility times 8 plus the severity.
std::optional<level> bracketed_level(std::string_view line)
{
    if (line.empty() || line[0] != '<')
        return std::nullopt;
    // Three digits at most keep the value below 1000. "<1234>" is refused because a '4' stands
    // where the '>' must be.
    std::size_t n = digits(line, 1, 3);
    if (n == 0 || 1 + n >= line.size() || line[1 + n] != '>')
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 1; i <= n; i++)
        value = value * 10 + (line[i] - '0');
    // 191 is 23 * 8 + 7, the highest syslog facility with the lowest severity.
    if (value > 191)
        return std::nullopt;
    // The low three bits are the severity, the rest the facility, and facility 0 is the kernel.
    // "<4>" gives severity 4 of the kernel; "<30>" gives 30 & 7 = 6 and 30 >> 3 = 3, so `kernel`
    // is false.
    return level{value & 7, (value >> 3) == 0};
}

// "FACILITY:LEVEL : " with blanks padding each word, as dmesg -x prints.
std::optional<level> named_level(std::string_view line)
{
    // The order matters: the index of a word is returned as its severity.
    static constexpr std::array<std::string_view, 8> levels = {"emerg", "alert", "crit",   "err",
                                                                "warn",  "notice", "info", "debug"};
    std::size_t colon = line.find(':');
    if (colon == npos || colon == 0 || colon > 10)
        return std::nullopt;
    std::string_view facility = line.substr(0, colon);
    while (!facility.empty() && facility.back() == ' ')
        facility.remove_suffix(1);
    for (char c : facility)
        if (!lower(c) && !digit(c))
            return std::nullopt;
    std::size_t second = line.find(':', colon + 1);
    // At most seven characters may stand between the colons. In "kern  :err   : " they are at 6
    // and 13, within the limit of 6 + 8 = 14.
    if (facility.empty() || second == npos || second > colon + 8)
        return std::nullopt;
    std::string_view name = line.substr(colon + 1, second - colon - 1);
    // Only blanks after the word are dropped. One before it stays and keeps the word from
    // matching.
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    for (std::size_t i = 0; i < levels.size(); i++)
        if (name == levels[i])
            return level{int(i), facility == "kern"};
    return std::nullopt;
}

// `word` at `at`, in any case.
bool word_at(std::string_view s, std::size_t at, std::string_view word)
{
    // `word` must be given in lower case, since only the character from the line is folded.
    if (at + word.size() > s.size())
        return false;
    for (std::size_t i = 0; i < word.size(); i++)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i])
            return false;
    return true;
}

// A block device name "sd" + letters, a partition's digits after them:
// its length at `at`, 0 when there is none.
std::size_t block_name(std::string_view s, std::size_t at)
{
    // `at` may equal the size of the line, which finds nothing, but must not pass it, or compare()
    // throws.
    if (s.compare(at, 2, "sd") != 0)
        return 0;
    std::size_t i = at + 2;
    while (i < s.size() && lower(s[i]))
        i++;
    if (i == at + 2)
        return 0;
    i += digits(s, i);
    if (i < s.size() && word_char(s[i]))
        return 0;
    return i - at;
}

// "H:C:T:L" at `at`: its length, 0 when there is none.
std::size_t scsi_address(std::string_view s, std::size_t at)
{
    std::size_t i = at;
    for (int part = 0; part < 4; part++) {
        std::size_t n = digits(s, i);
        if (n == 0)
            return 0;
        i += n;
        if (part < 3) {
            if (i >= s.size() || s[i] != ':')
                return 0;
            i++;
        }
    }
    // A colon may follow the fourth number, as in "sd 2:0:3:0: [sdc]"; a digit, letter, underscore
    // or dot may not.
    if (i < s.size() && (word_char(s[i]) || s[i] == '.'))
        return 0;
    return i - at;
}

// "ataN.MM" at `at`: its length, 0 when there is none.
std::size_t ata_device(std::string_view s, std::size_t at)
{
    if (s.compare(at, 3, "ata") != 0)
        return 0;
    std::size_t n = digits(s, at + 3);
    std::size_t dot = at + 3 + n;
    // Up to three digits are counted although two are wanted, so that a third one shows and the
    // name is refused.
    if (n == 0 || dot >= s.size() || s[dot] != '.' || digits(s, dot + 1, 3) != 2)
        return 0;
    std::size_t end = dot + 3;
    if (end < s.size() && (word_char(s[end]) || s[end] == '.'))
        return 0;
    return end - at;
}

// "0x" and 16 hex digits at `at`: its length, 0 when there is none.
std::size_t sas_address(std::string_view s, std::size_t at)
{
    if (s.compare(at, 2, "0x") != 0)
        return 0;
    std::size_t i = at + 2;
    while (i < s.size() && xdigit(s[i]))
        i++;
    // 18 is the "0x" and its 16 digits; a shorter or longer number is not taken.
    if (i - at != 18 || (i < s.size() && word_char(s[i])))
        return 0;
    return i - at;
}

std::string lower_text(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<level> level_of(std::string_view line)
{
    if (auto l = bracketed_level(line))
        return l;
    return named_level(line);
}

bool reads_as_complaint(std::string_view line)
{
    static constexpr std::array<std::string_view, 7> words = {"error", "fail",  "exception", "timeout",
                                                              "timed out", "abort", "offline"};
    // The words match inside longer ones too, so "fail" also finds "FAILED" and "failure".
    for (std::size_t i = 0; i < line.size(); i++)
        for (std::string_view w : words)
            if (word_at(line, i, w))
                return true;
    return false;
}

bool is_notice(std::string_view line)
{
    // The blank before "changed" keeps "unchanged" from counting as a notice.
    static constexpr std::array<std::string_view, 2> notices = {"power-on or device reset occurred", " changed"};
    for (std::size_t i = 0; i < line.size(); i++)
        for (std::string_view n : notices)
            if (word_at(line, i, n))
                return true;
    return false;
}

bool is_complaint(std::string_view line)
{
    // A lower number is more severe. "<3>" is a complaint whatever its text, "<4>" only when the
    // text is no notice, and "<6>" not even when it says "error".
    if (auto l = level_of(line))
        return l->kernel && (l->severity < warning_level || (l->severity == warning_level && !is_notice(line)));
    return reads_as_complaint(line);
}

std::vector<std::string> disk_names(std::string_view line)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < line.size(); i++) {
        // Except for the bracketed form, a name must begin a word, so "dev " at the end of
        // "hostdev " is not taken.
        bool starts_word = i == 0 || !word_char(line[i - 1]);
        std::size_t n = 0;
        if (line[i] == '[' && (n = block_name(line, i + 1)) != 0 && i + 1 + n < line.size() &&
            line[i + 1 + n] == ']') {
            out.emplace_back(line.substr(i + 1, n));
            // Each branch leaves `i` on the last character of its match and the loop steps past
            // it. In "sd 2:0:3:0: [sdc]" the address moves `i` from 0 to 9, and the scan goes on
            // to find "sdc". Both names are returned, and repeats are kept.
            i += n + 1;
        } else if (starts_word && word_at(line, i, "dev ") && (n = block_name(line, i + 4)) != 0) {
            out.emplace_back(line.substr(i + 4, n));
            i += 3 + n;
        } else if (starts_word && line.compare(i, 3, "sd ") == 0 && (n = scsi_address(line, i + 3)) != 0) {
            out.emplace_back(line.substr(i + 3, n));
            i += 2 + n;
        } else if (starts_word && (n = ata_device(line, i)) != 0) {
            out.emplace_back(line.substr(i, n));
            i += n - 1;
        } else if (starts_word && (n = sas_address(line, i)) != 0) {
            // Folding the digits gives one address the same name however its letters were written.
            out.push_back(lower_text(line.substr(i, n)));
            i += n - 1;
        }
    }
    return out;
}

}  // namespace kernel_lines
