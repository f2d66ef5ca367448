// Run-wide state: the option counters, the platform flags, the active slot
// table, the candidate list, the summary counters and the run stop. Every
// module reads them from here; the driver sets them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct devices_list;
struct map_t;

// Option counters: each occurrence of its option adds 1.
extern int aflag, bflag, Bflag, cflag, dflag, Dflag, eflag, Eflag, fflag, gflag;
extern int iflag, Iflag, jflag, Kflag, lflag, mflag, nflag, oflag, Oflag, pflag;
extern int qflag, rflag, Rflag, sflag, tflag, Tflag, vflag, wflag, xflag, Xflag;
extern int display;
extern int verbose;
extern std::string msg_log;
extern std::string map_type;
// Argument of the last of -e, -E, -t and -w.
extern std::string what;

// The platform is a Kestrel, a Wren.
extern int kestrel_here;
extern int wren_here;
// The active slot table (the Kestrel's or the Wren's), or null.
extern map_t* platform_map;

// The candidate list of the run.
extern devices_list* all_devices;

// Summary tables, one row per kind in order of first sight.
struct drive_t {
    std::string vendor;
    std::string product;
    int count;
};
struct partition_t {
    std::string type;
    int count;
};
extern std::vector<drive_t> drives;
extern std::vector<partition_t> partitions;

// Lowest and highest temperature read during the run.
extern std::uint8_t min_temp, max_temp;

// Ends the run with a status, from wherever the condition is found. Standard
// output is flushed by the driver before it exits.
struct run_stop {
    int status;
};
[[noreturn]] void stop_run(int status);

// Puts every value above back to its state at the start of a run and
// releases the candidate list.
void reset_run_state();
