// System log warning scan and device path lookup.
#include "parser.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "host/host.h"
#include "controllers.h"
#include "rdsk_index.h"
#include "vesk_state.h"

std::vector<warn_msg_t> msgs;
int wcount;
int wcnt;

namespace {

constexpr auto npos = std::string::npos;

// Writes `text` whole, NUL bytes included, and a line feed.
void put_line(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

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

// A disk named by the device path that follows "WARNING" at `warn`.
void device_path_test(const std::string& line, std::size_t warn, const rdsk_index& listing)
{
    std::size_t pci = line.find("pci", warn);
    if (pci == npos)
        return;
    wcnt++;
    std::size_t end = line.find_first_of(" :", pci);
    if (end == npos)
        return;
    auto cxty = is_dev_here(line.substr(pci, end - pci), listing);
    if (!cxty)
        return;
    if (Dflag) {
        std::printf("%s : \n", cxty->c_str());
        put_line(line);
    }
    std::printf("\nWarning from: \n");
    put_line(line);
    count_cxty(*cxty);
}

// A disk named by the Marvell controller and port that follow "WARNING".
void marvell_test(const std::string& line, std::size_t warn)
{
    if (line.find("marvell88sx:") == npos)
        return;
    wcnt++;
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
    int target = leading_int(short_span(line, t + 2, port_colon));
    auto cxty = is_mv_here(cntrl, target);
    if (!cxty)
        return;
    std::printf("\nWarning from: \n");
    put_line(line);
    count_cxty(*cxty);
}

}  // namespace

rdsk_list gen_rdsk_list()
{
    rdsk_list listing;
    auto names = host::current().list_dir("/dev/rdsk");
    if (!names)
        return listing;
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
        listing.push_back(path + *target);
    }
    return listing;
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

void count_cxty(const std::string& cxty)
{
    for (warn_msg_t& m : msgs)
        if (m.cxty == cxty) {
            m.count++;
            return;
        }
    msgs.push_back({cxty, 1});
}

int iscxty(const std::string& cxty)
{
    for (const warn_msg_t& m : msgs)
        if (m.cxty == cxty)
            return 1;
    return 0;
}

void display_cxty()
{
    std::printf("\n");
    if (!verbose)
        return;
    int total = 0;
    for (const warn_msg_t& m : msgs) {
        std::printf("\t%s\t%d\n", m.cxty.c_str(), m.count);
        total += m.count;
    }
    std::printf("\n\tTotal occurrence = %d\n", total);
    std::printf("\n\n");
}

int parse_log(std::istream& log, const std::string& name)
{
    const rdsk_index listing(gen_rdsk_list());
    msgs.clear();
    wcount = 0;
    wcnt = 0;

    // Every line whole, with its line feed when it has one.
    std::string line;
    while (std::getline(log, line)) {
        if (!log.eof())
            line.push_back('\n');
        std::size_t warn = line.find("WARNING");
        if (warn == npos)
            continue;
        wcount++;
        device_path_test(line, warn, listing);
        marvell_test(line, warn);
    }

    if (wcount) {
        if (verbose)
            std::printf("%s : WARNING Total = %d [Storage Device = %d ] \n", name.c_str(), wcount, wcnt);
        else
            std::printf("Total WARNING occurrence = %d [Storage Device related = %d ] \n", wcount, wcnt);
    }
    display_cxty();
    if (verbose)
        std::printf("name=%s, msg_log=%s\n", name.c_str(), msg_log.c_str());
    return 0;
}

int parser(const std::string& name)
{
    auto in = host::current().open_input(name);
    if (!in) {
        int error = errno;
        std::printf("can't read %s\n", name.c_str());
        std::fflush(stdout);
        errno = error;
        std::perror("fopen");
        stop_run(1);
    }
    return parse_log(*in, name);
}

int dmesg_parser()
{
    const std::string dmesg = "/usr/sbin/dmesg";
    auto out = host::current().run_command(dmesg);
    if (!out) {
        int error = errno;
        std::fflush(stdout);
        std::fprintf(stderr, "vesk: %s: %s\n", dmesg.c_str(), std::strerror(error));
        out.emplace();
    }
    std::istringstream in(*out);
    return parse_log(in, dmesg);
}

int whatis(const std::string& name)
{
    rdsk_list listing = gen_rdsk_list();
    std::optional<std::string> cxty;
    if (name.find("pci") != npos)
        cxty = is_dev_here(name, listing);
    if (!cxty) {
        std::printf("\tInvalid pci_drive path\n");
        stop_run(1);
    }
    std::printf("\n\t%s = %s\n\n", cxty->c_str(), name.c_str());
    return 1;
}
