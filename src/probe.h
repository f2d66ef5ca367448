// The probe of one node of the candidate list: opened, asked who it is (SCSI
// INQUIRY, or the device ID of an ATA disk), how hot, how labelled and how
// healthy, closed. A probe returns facts and nothing else: the disk's
// record, with what the probe said in order as data (its -z trace, the
// host's lines, the marks where its inventory row goes) and a run stop it
// met. Nodes may be probed on several threads at once; the driver takes
// each in list order and enters it into the run.
#pragma once

#include <optional>
#include <string>

#include "facts.h"

struct uscsi_data;

// What the probe of one node yields: the disk's record (entered into the
// run's unless the disk has none: a node that is not shown at all, or a run
// stopped during it), with what the probe said in order, and the status of
// a stop. A node asked on a worker thread comes back as this and nothing
// else; its turn enters it.
struct probed_disk {
    disk_facts facts;
    bool recorded = false;
    std::optional<int> stop;
};

// The marks of the inventory rows in what a disk says.
enum row_mark { mark_row_head = 1, mark_row_tail, mark_devid_row };

// The inventory rows are the text run's; --json renders the records only.
bool rows_shown();

// Reads the BIOS boot devices the disks are looked up in, once before the
// probe; with `side_by_side` also what the disks share when asked at once.
void probe_begin(bool side_by_side);

// One node of the candidate list: opened, asked, closed.
probed_disk probe_node(const std::string& path);
// The open node `fd`, known as `device`, asked as a node of the list is.
probed_disk probe_open_node(int fd, const uscsi_data& scsi_structures, const std::string& device);

// The model and the serial (its first 12 characters) of the device ID;
// `whole_serial`, when given, receives all of the serial.
int get_devid(int fd, std::string& model, std::string& serial, std::string* whole_serial = nullptr);
