// Run-wide state and its reset.
#include "vesk_state.h"

#include "generic_functions.h"

// Defines the globals that carry a run's options, platform choice, candidate list and summary
// counters, and puts them back so that another run in the same process starts afresh.
// reset_run_state repeats the initial values written here, so a new or changed global needs an
// edit in both places.
int aflag, bflag, Bflag, cflag, dflag, Dflag, eflag, Eflag, fflag, gflag;
int iflag, Iflag, jflag, Kflag, lflag, mflag, nflag, oflag, Oflag, pflag;
int qflag, rflag, Rflag, sflag, tflag, Tflag, vflag, wflag, xflag, Xflag;
int display = 1;
int verbose;
std::string msg_log = "/var/adm/messages";
std::string map_type;
std::string what;

int kestrel_here;
int wren_here;
map_t* platform_map;

devices_list* all_devices;

std::vector<drive_t> drives;
std::vector<partition_t> partitions;
std::uint8_t min_temp = 100;
std::uint8_t max_temp = 0;

// Throwing, rather than exiting here, unwinds the stack so that destructors run.
void stop_run(int status) { throw run_stop{status}; }

void reset_run_state()
{
    // display is not in this list because it starts at 1.
    for (int* flag : {&aflag, &bflag, &Bflag, &cflag, &dflag, &Dflag, &eflag, &Eflag, &fflag, &gflag,
                      &iflag, &Iflag, &jflag, &Kflag, &lflag, &mflag, &nflag, &oflag, &Oflag, &pflag,
                      &qflag, &rflag, &Rflag, &sflag, &tflag, &Tflag, &vflag, &wflag, &xflag, &Xflag,
                      &verbose, &kestrel_here, &wren_here})
        *flag = 0;
    display = 1;
    msg_log = "/var/adm/messages";
    map_type.clear();
    what.clear();
    platform_map = nullptr;
    // Released before the pointer is cleared, which would lose the list.
    free_devices(all_devices);
    all_devices = nullptr;
    drives.clear();
    partitions.clear();
    min_temp = 100;
    max_temp = 0;
}
