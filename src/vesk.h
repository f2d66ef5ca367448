// Run-wide state of the driver: option counters and the run stop.
#pragma once

#include <string>

// Option counters: each occurrence of its option adds 1.
extern int aflag, bflag, Bflag, cflag, dflag, Dflag, eflag, Eflag, fflag, gflag;
extern int iflag, Iflag, jflag, Kflag, lflag, mflag, nflag, oflag, Oflag, pflag;
extern int qflag, rflag, Rflag, sflag, tflag, Tflag, vflag, wflag, xflag, Xflag;
extern int display;
extern int verbose;
extern std::string msg_log;
extern std::string map_type;

extern int kestrel_here;
extern int wren_here;

// Ends the run with a status, from wherever the condition is found. Standard
// output is flushed by the driver before it exits.
struct run_stop {
    int status;
};
[[noreturn]] void stop_run(int status);

#include <cstdint>
#include <vector>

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

struct uscsi_data;

// The temperature text " %d C (%d F)" or " None"; sets `temp` (not on Wren).
std::string vesk_temperature(int fd, std::uint8_t& temp, const std::string& device);
int scsi_tpage(int fd, unsigned char* bufaddr);
int iec_tpage(int fd, unsigned char* bufaddr, std::uint8_t& temperature);

void count_drive(const std::string& vendor, const std::string& product);
void count_partition(const std::string& type);
void statistic_drive();

int get_devid(int fd, std::string& model, std::string& serial);
int scsi_inquiry(int fd, uscsi_data scsi_structures, const std::string& device);
