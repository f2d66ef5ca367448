// The driver: command line, run sequence, per-disk probe and summary.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"
#include "temperature.h"

struct uscsi_data;


void count_drive(const std::string& vendor, const std::string& product);
void count_partition(const std::string& type);
void statistic_drive();

// The model and the serial (its first 12 characters) of the device ID;
// `whole_serial`, when given, receives all of the serial.
int get_devid(int fd, std::string& model, std::string& serial, std::string* whole_serial = nullptr);
int scsi_inquiry(int fd, uscsi_data scsi_structures, const std::string& device);

// The whole run: parses the command line and returns the exit status.
int vesk_main(int argc, char** argv);
// The same on the host installed now (host::install), which the run keeps
// instead of choosing one from the environment: the runs of a capture.
int vesk_main_on_host(int argc, char** argv);
