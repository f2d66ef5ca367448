// The driver: command line, run sequence, per-disk probe and summary.
#pragma once

#include <cstdint>
#include <string>

#include "facts.h"
#include "run.h"
#include "temperature.h"

struct uscsi_data;

// The summary (-s): the drives and, under -a, the partition types and the
// temperature extremes.
void statistic_drive(const disk_summary& summary);

// The model and the serial (its first 12 characters) of the device ID;
// `whole_serial`, when given, receives all of the serial.
int get_devid(int fd, std::string& model, std::string& serial, std::string* whole_serial = nullptr);
int scsi_inquiry(int fd, uscsi_data scsi_structures, const std::string& device);

// The whole run: parses the command line and returns the exit status.
int vesk_main(int argc, char** argv);
// The same on the host installed now (host::install), which the run keeps
// instead of choosing one from the environment: the runs of a capture.
int vesk_main_on_host(int argc, char** argv);
