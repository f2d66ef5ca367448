// System log warning scan and device path lookup.
#include "parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <optional>
#include <streambuf>
#include <unordered_map>

#include "host/host.h"
#include "controllers.h"
#include "kernel_lines.h"
#include "rdsk_index.h"
#include "run.h"
#include "safe_text.h"

namespace {

constexpr auto npos = std::string::npos;

// Lines of the scanned log. At most `line_bound` characters of a line are
// kept and scanned; the rest of a longer line stays in the input and is
// copied from there each time the line is printed, so it is printed whole.
constexpr std::size_t line_bound = std::size_t(4) << 20;

class log_reader {
public:
    explicit log_reader(std::istream& in) : in_(in), buf_(64 * 1024) {}

    // The next line, with its line feed when it has one and is not cut.
    bool next(std::string& line)
    {
        line.clear();
        cut_ = false;
        if (!in_.good())
            return false;
        for (;;) {
            in_.getline(buf_.data(), std::streamsize(buf_.size()));
            auto n = std::size_t(in_.gcount());
            bool full = in_.fail() && !in_.eof() && n == buf_.size() - 1;
            bool whole = !in_.fail() && !in_.eof();  // ended by its line feed
            line.append(buf_.data(), whole ? n - 1 : n);
            if (whole) {
                line.push_back('\n');
                return true;
            }
            if (!full)
                return !line.empty();
            in_.clear();
            if (line.size() >= line_bound) {
                skip_rest();
                return true;
            }
        }
    }

    // Writes the current line whole, NUL bytes included, and a line feed.
    void print(const std::string& line)
    {
        std::string text = shown_line(line);
        out_text(text);
        if (cut_)
            copy_rest();
        out_text("\n");
    }

private:
    void skip_rest()
    {
        cut_ = true;
        in_.clear();
        rest_ = here();
        in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        next_ = here();
    }

    // The read position, whatever the stream's state.
    std::streampos here() { return in_.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in); }

    // The rest of a cut line, its line feed included; nothing on an input
    // that cannot seek.
    void copy_rest()
    {
        if (rest_ == std::streampos(-1) || next_ == std::streampos(-1))
            return;
        std::ios::iostate state = in_.rdstate();
        in_.clear();
        in_.seekg(rest_);
        std::vector<char> chunk(64 * 1024);
        for (std::streamoff left = next_ - rest_; left > 0 && in_;) {
            in_.read(chunk.data(), std::min<std::streamoff>(left, std::streamoff(chunk.size())));
            std::string text = shown_line(std::string_view(chunk.data(), std::size_t(in_.gcount())));
            out_text(text);
            left -= in_.gcount();
        }
        in_.clear();
        in_.seekg(next_);
        in_.setstate(state);
    }

    std::istream& in_;
    std::vector<char> buf_;
    bool cut_ = false;
    std::streampos rest_, next_;
};

// The names of the device paths of one scan: each distinct path is looked
// up in the listing once. Emptied when the paths kept grow too long.
class path_names {
public:
    explicit path_names(rdsk_index listing) : listing_(std::move(listing)) {}

    std::optional<std::string> name(const std::string& path)
    {
        auto it = names_.find(path);
        if (it != names_.end())
            return it->second;
        if (kept_ > max_kept) {
            names_.clear();
            kept_ = 0;
        }
        auto cxty = is_dev_here(path, listing_);
        kept_ += path.size() + 64;
        names_.emplace(path, cxty);
        return cxty;
    }

private:
    static constexpr std::size_t max_kept = std::size_t(16) << 20;

    const rdsk_index listing_;  // indexed once for the whole scan
    std::unordered_map<std::string, std::optional<std::string>> names_;
    std::size_t kept_ = 0;
};

// The text from `begin` up to `end`, at most 9 characters; empty when the
// span is empty.
std::string short_span(const std::string& s, std::size_t begin, std::size_t end)
{
    if (begin >= end || begin >= s.size())
        return {};
    return s.substr(begin, std::min<std::size_t>(end - begin, 9));
}

// The value of the leading decimal number of `s`, as atoi reads it (0 when
// no digits lead). Nine characters at most, so it cannot overflow.
int leading_int(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The number written after the word "port" at or after `from` ("port 5"),
// or none when no such word is followed by digits.
std::optional<int> port_word(const std::string& line, std::size_t from)
{
    for (std::size_t p = line.find("port", from); p != npos; p = line.find("port", p + 1)) {
        std::size_t d = p + 4;
        if ((p > 0 && (is_letter(line[p - 1]) || is_digit(line[p - 1]))) || (d < line.size() && is_letter(line[d])))
            continue;
        while (d < line.size() && (line[d] == ' ' || line[d] == '\t'))
            d++;
        if (d < line.size() && is_digit(line[d]))
            return leading_int(short_span(line, d, line.size()));
    }
    return std::nullopt;
}

// A warning line taken up for a disk: printed (under -D after the disk's
// name) and counted for it.
void warn_for(const std::string& cxty, const std::string& line, log_reader& log)
{
    if (Dflag) {
        out_printf("%s : \n", shown(cxty).c_str());
        log.print(line);
    }
    out_printf("\nWarning from: \n");
    log.print(line);
    count_cxty(cxty);
}

// What one scan counts: the lines holding "WARNING" and the storage-related
// findings among them (and the kernel's complaints about disks, which count
// as both).
struct warning_counts {
    int lines = 0;
    int storage = 0;
};

// A disk named by the device path that follows "WARNING" at `warn`. The
// path ends before a blank, a colon, a tab or the end of the line.
void device_path_test(const std::string& line, std::size_t warn, path_names& names, log_reader& log,
                      warning_counts& counts)
{
    std::size_t pci = line.find("pci", warn);
    if (pci == npos)
        return;
    counts.storage++;
    std::size_t end = line.find_first_of(" :\t\n", pci);
    if (end == npos)
        end = line.size();
    auto cxty = names.name(line.substr(pci, end - pci));
    if (!cxty)
        return;
    warn_for(*cxty, line, log);
}

// A disk named by the Marvell controller and port that follow "WARNING".
// The port is the number after the word "port" when the line has one after
// the controller text, else the text two characters after the first "t".
void marvell_test(const std::string& line, std::size_t warn, log_reader& log, warning_counts& counts)
{
    if (line.find("marvell88sx:") == npos)
        return;
    counts.storage++;
    std::size_t at = line.find("marvell88sx", warn);
    if (at == npos)
        return;
    std::size_t x = line.find('x', at);
    std::size_t colon = line.find(':', at);
    std::size_t t = line.find('t', at);
    if (x == npos || colon == npos || t == npos)
        return;
    std::size_t port_colon = line.find(':', t);
    if (port_colon == npos)
        return;
    int cntrl = leading_int(short_span(line, x + 1, colon));
    int target = port_word(line, colon + 1).value_or(leading_int(short_span(line, t + 2, port_colon)));
    auto cxty = is_mv_here(cntrl, target);
    if (!cxty)
        return;
    out_printf("\nWarning from: \n");
    log.print(line);
    count_cxty(*cxty);
}

// The disks the host's kernel names otherwise than by device path, each
// name asked of the host once a scan.
class kernel_names {
public:
    explicit kernel_names(path_names& paths) : paths_(paths) {}

    std::optional<std::string> name(const std::string& kernel)
    {
        auto it = names_.find(kernel);
        if (it != names_.end())
            return it->second;
        if (names_.size() > max_kept)
            names_.clear();
        std::optional<std::string> cxty;
        if (auto path = host::current().kernel_disk(kernel))
            cxty = paths_.name("/devices" + *path + ":");
        names_.emplace(kernel, cxty);
        return cxty;
    }

private:
    static constexpr std::size_t max_kept = 65536;

    path_names& paths_;
    std::unordered_map<std::string, std::optional<std::string>> names_;
};

// A disk named in a warning or error of the kernel by its kernel names
// ("[sdc]", "sd 2:0:3:0", "ata3.00", a SAS address). Such a line counts as
// a warning and as a storage-related one; attributed to the first of its
// names that is a disk of this host. `warned` tells that the line holds
// "WARNING" and is counted already; such a line that the device path or the
// Marvell test took up is theirs, so no line is counted twice over.
void kernel_name_test(const std::string& line, bool warned, kernel_names& names, log_reader& log,
                      warning_counts& counts)
{
    if (warned && (line.find("pci", line.find("WARNING")) != npos || line.find("marvell88sx:") != npos))
        return;
    std::vector<std::string> found = kernel_lines::disk_names(line);
    if (found.empty() || !kernel_lines::is_complaint(line))
        return;
    if (!warned)
        counts.lines++;
    counts.storage++;
    for (const std::string& kernel : found) {
        auto cxty = names.name(kernel);
        if (!cxty)
            continue;
        warn_for(*cxty, line, log);
        return;
    }
}

// An input stream over text it does not own, seekable, without a copy.
class text_buf : public std::streambuf {
public:
    explicit text_buf(const std::string& text)
    {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override
    {
        off_type base = dir == std::ios::beg ? 0 : dir == std::ios::cur ? gptr() - eback() : egptr() - eback();
        off_type to = 0;
        if (__builtin_add_overflow(base, off, &to) || to < 0 || to > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + to, egptr());
        return pos_type(to);
    }
    pos_type seekpos(pos_type pos, std::ios::openmode which) override
    {
        return seekoff(off_type(pos), std::ios::beg, which);
    }
};

// Hands `line` each line of the raw disk listing, in name order.
template <class F> void each_rdsk_line(F line)
{
    auto names = host::current().list_dir("/dev/rdsk");
    if (!names)
        return;
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        // "/dev/rdsk/*" leaves out the names that begin with a dot.
        if (name.empty() || name[0] == '.')
            continue;
        std::string path = "/dev/rdsk/" + name;
        auto target = host::current().readlink(path);
        if (!target)
            continue;
        if (path.find("p0") == npos && target->find("p0") == npos)
            continue;
        line(path + *target);
    }
}

}  // namespace

rdsk_list gen_rdsk_list()
{
    rdsk_list listing;
    each_rdsk_line([&](std::string line) { listing.push_back(std::move(line)); });
    return listing;
}

rdsk_index gen_rdsk_index()
{
    std::string lines;
    each_rdsk_line([&](const std::string& line) {
        lines += line;
        lines += '\0';
    });
    return rdsk_index::of_joined(std::move(lines));
}

std::optional<std::string> is_dev_here(const std::string& dev, const rdsk_list& listing)
{
    for (const std::string& line : listing)
        if (line.find(dev) != npos)
            return listed_name(line, 'd');
    return std::nullopt;
}

std::optional<std::string> is_mv_here(int cntrl, int target)
{
    if (cntrl < 0 || cntrl > 5 || target < 0 || target > 7)
        return std::nullopt;
    const auto& cname = hba_list[cntrl].cname;
    if (!cname)
        return std::nullopt;
    return *cname + "t" + std::to_string(target);
}

// Warning table -------------------------------------------------------------

void count_cxty(const std::string& cxty)
{
    if (warn_msg_t* m = msgs.find(cxty)) {
        m->count++;
        return;
    }
    msgs.push_back({cxty, 1});
}

int iscxty(const std::string& cxty) { return msgs.find(cxty) ? 1 : 0; }

void display_cxty()
{
    out_printf("\n");
    if (!verbose)
        return;
    int total = 0;
    for (const warn_msg_t& m : msgs) {
        out_printf("\t%s\t%d\n", shown(m.cxty).c_str(), m.count);
        total += m.count;
    }
    out_printf("\n\tTotal occurrence = %d\n", total);
    out_printf("\n\n");
}

int parse_log(std::istream& log, const std::string& name)
{
    path_names names(gen_rdsk_index());
    kernel_names kernel(names);
    msgs.clear();
    warning_counts counts;

    log_reader reader(log);
    std::string line;
    while (reader.next(line)) {
        std::size_t warn = line.find("WARNING");
        if (warn != npos) {
            counts.lines++;
            device_path_test(line, warn, names, reader, counts);
            marvell_test(line, warn, reader, counts);
        }
        kernel_name_test(line, warn != npos, kernel, reader, counts);
    }

    if (counts.lines) {
        if (verbose)
            out_printf("%s : WARNING Total = %d [Storage Device = %d ] \n", shown(name).c_str(), counts.lines,
                       counts.storage);
        else
            out_printf("Total WARNING occurrence = %d [Storage Device related = %d ] \n", counts.lines,
                       counts.storage);
    }
    display_cxty();
    if (verbose)
        out_printf("name=%s, msg_log=%s\n", shown(name).c_str(), shown(msg_log).c_str());
    return 0;
}

int parser(const std::string& name)
{
    log_error.reset();
    auto in = host::current().open_input(name);
    if (!in) {
        int error = errno;
        log_error = name + ": " + host::reason_text(error);
        out_printf("can't read %s\n", shown(name).c_str());
        out_flush();
        err_printf("fopen: %s\n", host::reason_text(error).c_str());
        stop_run(1);
    }
    if (verbose)
        if (auto source = host::current().source_of(name))
            out_printf("%s is %s\n", shown(name).c_str(), shown(*source).c_str());
    return parse_log(*in, name);
}

int dmesg_parser()
{
    const std::string dmesg = "/usr/sbin/dmesg";
    log_error.reset();
    auto out = host::current().run_command(dmesg);
    if (!out) {
        int error = errno;
        log_error = dmesg + ": " + (error == EFBIG ? std::string("output larger than 64 MiB") : std::strerror(error));
        out_flush();
        // An output too large has been reported by the host layer.
        if (error != EFBIG)
            err_printf("vesk: %s: %s\n", dmesg.c_str(), std::strerror(error));
        out.emplace();
    }
    text_buf text(*out);
    std::istream in(&text);
    return parse_log(in, dmesg);
}

int whatis(const std::string& name)
{
    rdsk_list listing = gen_rdsk_list();
    std::optional<std::string> cxty;
    if (name.find("pci") != npos)
        cxty = is_dev_here(name, listing);
    if (!cxty) {
        out_printf("\tInvalid pci_drive path\n");
        stop_run(1);
    }
    out_printf("\n\t%s = %s\n\n", shown(*cxty).c_str(), shown(name).c_str());
    return 1;
}
