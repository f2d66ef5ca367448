// The driver: the whole run. The probe of a node is probe.h's, the
// inventory and summary inventory.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "facts.h"
#include "inventory.h"
#include "probe.h"
#include "run.h"
#include "temperature.h"

struct uscsi_data;
namespace host {
class Host;
}

// Probes the open node `fd` as `device` and enters it into the run as the
// probe of every disk does. Always 0.
int scsi_inquiry(int fd, uscsi_data scsi_structures, const std::string& device);

// One run of the program: its command line (the program's name first), the
// host it runs on (null: the one the environment names, chosen once the
// command line is accepted), where its text goes and what it reads as
// standard input (null: the process's own streams); its exit status. It
// makes a record of its own; a capture's command line makes the capture's
// runs through it.
int run_once(const std::vector<std::string>& arguments, host::Host* host, diverted_output* output,
             const std::string* input);

// The runs of one command line once for every disk, the disk's name as its
// last word, each with its own output and status, as run_once makes them
// one after the other. For -t, -e or -E alone (with --jobs and --timeout)
// what the runs make alike before they read their disk (for -e and -E the
// candidate list, the platform and the adapters) is made once for all.
// `done`, when given, is called after each disk's run.
std::vector<int> run_for_disks(const std::vector<std::string>& arguments, const std::vector<std::string>& disks,
                               host::Host& host, std::vector<diverted_output>& outputs, const std::string* input,
                               const std::function<void(std::size_t)>& done = {});

// The program: one run of its command line on the process's streams.
int vesk_main(int argc, char** argv);
