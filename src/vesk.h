// The driver: the whole run. The probe of a node is probe.h's, the
// inventory and summary inventory.h's.
#pragma once

#include <cstdint>
#include <string>

#include "facts.h"
#include "inventory.h"
#include "probe.h"
#include "run.h"
#include "temperature.h"

struct uscsi_data;

// Probes the open node `fd` as `device` and enters it into the run as the
// probe of every disk does. Always 0.
int scsi_inquiry(int fd, uscsi_data scsi_structures, const std::string& device);

// The whole run: parses the command line and returns the exit status.
int vesk_main(int argc, char** argv);
// The same on the host installed now (host::install), which the run keeps
// instead of choosing one from the environment: the runs of a capture.
int vesk_main_on_host(int argc, char** argv);
