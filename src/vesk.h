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

int get_devid(int fd, std::string& model, std::string& serial);
int scsi_inquiry(int fd, uscsi_data scsi_structures, const std::string& device);

// The whole run: parses the command line and returns the exit status.
int vesk_main(int argc, char** argv);
