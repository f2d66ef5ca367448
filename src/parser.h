// System log warning scan and device path lookup.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// One disk's warning count.
struct warn_msg_t {
    std::string cxty;  // host disk name cXtY
    int count = 0;
};

// Warning counts by disk name, in order of first appearance, found by name.
class warn_table {
public:
    using const_iterator = std::vector<warn_msg_t>::const_iterator;
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const warn_msg_t& operator[](std::size_t i) const { return rows_[i]; }

    void clear();
    void push_back(warn_msg_t row);
    // The first row of `cxty`; null when there is none.
    warn_msg_t* find(const std::string& cxty);

private:
    std::vector<warn_msg_t> rows_;
    std::unordered_map<std::string, std::size_t> first_;
};

// Warning counts of the last scan.
extern warn_table msgs;
// Why the log of the last scan could not be read; none when it was read.
extern std::optional<std::string> log_error;
// Lines holding "WARNING", and the storage-related findings among them.
extern int wcount;
extern int wcnt;

// The raw disk listing: for every entry of /dev/rdsk, in name order, that is
// a link whose name or target contains "p0", the node path directly
// followed by the link target ("/dev/rdsk/c1t0d0p0../../devices/...").
using rdsk_list = std::vector<std::string>;
rdsk_list gen_rdsk_list();

// The host disk name (cXtY) of the first listing line containing `dev`:
// from the first "/c" of that line (its "c") up to the next "d".
std::optional<std::string> is_dev_here(const std::string& dev, const rdsk_list& listing);
// The host disk name of port `target` on Marvell controller row `cntrl`.
std::optional<std::string> is_mv_here(int cntrl, int target);

// Adds one warning for the disk.
void count_cxty(const std::string& cxty);
// 1 when the warning table of the log scan holds `cxty`.
int iscxty(const std::string& cxty);
// The per-disk summary.
void display_cxty();

// Scans `log`, whose name `name` appears in the traces, and prints the
// warnings that concern disks. Returns 0.
int parse_log(std::istream& log, const std::string& name);
// Scans the file `name`; an unreadable file ends the run with status 1.
int parser(const std::string& name);
// Scans the output of /usr/sbin/dmesg.
int dmesg_parser();

// Prints the host disk name of a physical device path and returns 1; an
// unresolved path ends the run with status 1.
int whatis(const std::string& name);
