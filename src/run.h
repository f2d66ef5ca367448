// The state of one run: every table, counter and flag that lives as long as
// a run, in one object made fresh at the start of every run (begin_run).
//
// The run-wide names (the option counters, the platform flags, the slot
// tables, the controller rows, the summary and the log scan counters) are
// references into the run object, so every module reads and sets them by
// name. State that one module alone keeps (the adapter scan's ports, the
// page being written, the name caches) is a part of the run: the module
// defines its type and reaches its instance with run_part<T>(); a part is
// made on first use and goes with the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "devices_list.h"
#include "facts.h"
#include "output.h"
#include "slot_table.h"
#include "warn_table.h"

struct run_state {
    run_state();
    ~run_state();
    run_state(const run_state&) = delete;
    run_state& operator=(const run_state&) = delete;

    // Option counters: each occurrence of its option adds 1.
    int aflag = 0, bflag = 0, Bflag = 0, cflag = 0, dflag = 0, Dflag = 0, eflag = 0, Eflag = 0, fflag = 0,
        gflag = 0;
    int iflag = 0, Iflag = 0, jflag = 0, Kflag = 0, lflag = 0, mflag = 0, nflag = 0, oflag = 0, Oflag = 0,
        pflag = 0;
    int qflag = 0, rflag = 0, Rflag = 0, sflag = 0, tflag = 0, Tflag = 0, vflag = 0, wflag = 0, xflag = 0,
        Xflag = 0;
    int json_flag = 0;
    std::string metrics_path;  // --metrics FILE, or empty
    std::string capture_dir;  // --capture DIR, or empty
    int redact_flag = 0;      // --redact
    bool metrics_due = false;  // the host is chosen and the command line accepted
    // The disks asked at once (--jobs) and the longest one request to a
    // disk may wait for its answer (--timeout, seconds).
    unsigned jobs = 64;
    unsigned timeout = 30;
    int display = 1;
    int verbose = 0;
    std::string msg_log = "/var/adm/messages";
    std::string map_type;
    std::string what;  // argument of the last of -e, -E, -t and -w
    // The page's output directory; "/tmp/" once the first cannot be opened as one.
    std::string web_dir = "/opt/VXPKvesk/web/";

    // The platform: the matching row of the platform table (or -1), a
    // Kestrel, a Wren, and the active slot table (or null).
    int this_platform = -1;
    int kestrel_here = 0;
    int wren_here = 0;
    map_t* platform_map = nullptr;

    // Slot tables (48 bays and the end record) and the controller rows.
    map_t kestrel_map[map_bays + 1];
    map_t wren_map[map_bays + 1];
    map_t jbod_map[map_bays + 1];
    hba_t hba_list[hba_max + 1];
    pci_hba_t pci_hba_list[jbod_hba_max];
    int jbod_here = 0;  // at least one JBOD adapter was found
    int lsi_here = 0;   // LSI HBAs were found or -I was given
    int cmdk_here = 0;  // a line of the device listing read by a "cmdk" lookup

    // The candidate list.
    devices_list* all_devices = nullptr;

    // What the probe found: a record for every disk with an inventory row
    // and for every node whose disk did not answer, in list order (the
    // summary is derived from them).
    disk_records disks;
    // Every chassis a view may draw, with its bays resolved from the disks
    // once the probe is done (bays.h; a deque, so a record never moves).
    std::deque<chassis_facts> chassis;

    // The log scan's findings: warning counts by disk.
    warn_table msgs;
    // Why the log of the scan could not be read; none when it was read.
    std::optional<std::string> log_error;

    // Where the run's output goes.
    output_sink sink;

    // The part of type T, made on first use (also by disks asked side by
    // side, each on a thread of its own).
    template <class T> T& part()
    {
        static const std::size_t slot = next_part_slot();
        std::lock_guard<std::mutex> hold(parts_lock_);
        if (parts_.size() <= slot)
            parts_.resize(slot + 1);
        if (!parts_[slot])
            parts_[slot] = std::make_shared<T>();
        return *static_cast<T*>(parts_[slot].get());
    }

private:
    static std::size_t next_part_slot();
    std::mutex parts_lock_;
    std::vector<std::shared_ptr<void>> parts_;
};

// The run object. Its address stays; begin_run() replaces its contents.
extern run_state the_run;

// Enters a probed disk into the run's record, in list order.
void report_disk(disk_facts facts);
// The disks of the record so far.
const disk_records& reported_disks();

// Makes the run state fresh: every table, counter and part as at the start
// of a run. vesk_main calls it first; so do tests and fuzz targets for each
// piece of a run.
void begin_run();

template <class T> T& run_part() { return the_run.template part<T>(); }

// Ends the run with a status, from wherever the condition is found. Standard
// output is flushed by the driver before it exits.
struct run_stop {
    int status;
};
[[noreturn]] void stop_run(int status);

// The run's output, through its sink: printf-style and plain text to
// standard output and standard error, standard output flushed before a
// message, and a system error as perror gives it.
[[gnu::format(printf, 1, 2)]] void out_printf(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void err_printf(const char* format, ...);
void out_text(std::string_view text);
void err_text(std::string_view text);
void out_flush();
void err_perror(const char* what);
// The next byte of the run's standard input, or EOF.
int input_char();

// Outside text (disks, log files, host commands, file names) as printed:
// on a terminal its control bytes show as \ooo, elsewhere it goes out byte
// for byte. shown_line keeps a log line's own last line feed.
std::string shown(std::string_view text);
std::string shown_line(std::string_view line);
// Standard output is a terminal (asked once per run); tests decide it.
bool output_is_terminal();
void set_output_is_terminal(std::optional<bool> terminal);

// The run-wide names.
inline int& aflag = the_run.aflag;
inline int& bflag = the_run.bflag;
inline int& Bflag = the_run.Bflag;
inline int& cflag = the_run.cflag;
inline int& dflag = the_run.dflag;
inline int& Dflag = the_run.Dflag;
inline int& eflag = the_run.eflag;
inline int& Eflag = the_run.Eflag;
inline int& fflag = the_run.fflag;
inline int& gflag = the_run.gflag;
inline int& iflag = the_run.iflag;
inline int& Iflag = the_run.Iflag;
inline int& jflag = the_run.jflag;
inline int& Kflag = the_run.Kflag;
inline int& lflag = the_run.lflag;
inline int& mflag = the_run.mflag;
inline int& nflag = the_run.nflag;
inline int& oflag = the_run.oflag;
inline int& Oflag = the_run.Oflag;
inline int& pflag = the_run.pflag;
inline int& qflag = the_run.qflag;
inline int& rflag = the_run.rflag;
inline int& Rflag = the_run.Rflag;
inline int& sflag = the_run.sflag;
inline int& tflag = the_run.tflag;
inline int& Tflag = the_run.Tflag;
inline int& vflag = the_run.vflag;
inline int& wflag = the_run.wflag;
inline int& xflag = the_run.xflag;
inline int& Xflag = the_run.Xflag;
inline int& json_flag = the_run.json_flag;
inline std::string& metrics_path = the_run.metrics_path;
inline int& display = the_run.display;
inline int& verbose = the_run.verbose;
inline std::string& msg_log = the_run.msg_log;
inline std::string& map_type = the_run.map_type;
inline std::string& what = the_run.what;
inline std::string& web_dir = the_run.web_dir;

inline int& this_platform = the_run.this_platform;
inline int& kestrel_here = the_run.kestrel_here;
inline int& wren_here = the_run.wren_here;
inline map_t*& platform_map = the_run.platform_map;

// The Kestrel slot table, in drawing order: positions 0-11 are the top row
// (slots 36-47), positions 36-47 the bottom row (slots 0-11).
inline map_t (&kestrel_map)[map_bays + 1] = the_run.kestrel_map;
// The Wren slot table. Position p holds slot number 4 * (p % 12) + p / 12,
// so drawing row R (row 0 next to the front) shows positions 12R to 12R + 11.
inline map_t (&wren_map)[map_bays + 1] = the_run.wren_map;
// The JBOD slot table, laid out like kestrel_map.
inline map_t (&jbod_map)[map_bays + 1] = the_run.jbod_map;
inline hba_t (&hba_list)[hba_max + 1] = the_run.hba_list;
// The JBOD adapter rows; all share jb and jbod_map.
inline pci_hba_t (&pci_hba_list)[jbod_hba_max] = the_run.pci_hba_list;
inline int& jbod_here = the_run.jbod_here;
inline int& lsi_here = the_run.lsi_here;
inline int& cmdk_here = the_run.cmdk_here;

inline devices_list*& all_devices = the_run.all_devices;


inline warn_table& msgs = the_run.msgs;
inline std::optional<std::string>& log_error = the_run.log_error;
