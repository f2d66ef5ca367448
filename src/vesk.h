// The driver: command line, run sequence, per-disk probe, temperature and
// summary.
#pragma once

#include <cstdint>
#include <string>

#include "vesk_state.h"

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

// The whole run: parses the command line and returns the exit status.
int vesk_main(int argc, char** argv);

// Puts every module's state back as a fresh process has it, so that one
// process can go through many runs (the fuzz targets).
void reset_modules();
