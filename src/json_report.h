// The JSON document of a run (--json, schema version 2): the host, the
// time, the BIOS identity, the platform, every disk in list order, the bays
// of each drawn chassis, the summary and the warnings, rendered from the
// run's fleet facts and state once the probe is done.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet_facts.h"
#include "smart.h"

// --json was given.
extern int json_flag;

// What the probe learned of one disk that got an inventory row.
struct disk_facts {
    std::string device;                  // the displayed name, c1t0d0p0
    std::string path;                    // the host path of its node
    std::optional<std::string> vendor;   // none for a disk known by its device ID
    std::string product;
    std::optional<std::string> revision;
    std::string serial;
    bool from_devid = false;             // identity from the device ID, not INQUIRY
    std::optional<int> temperature;      // degrees C
    std::string part_type;               // fdisk text: type names, each followed by a blank
    int label = 0;                       // LABEL_NONE, LABEL_VTOC or LABEL_EFI
    std::string whole_serial;            // all of the serial, without its padding
    std::optional<smart_attr_t> smart;   // the SMART page, when one was read
    std::uint64_t total_blks = 0;        // 512-byte blocks of the physical geometry; 0 when unknown
};

// The probe's hook: one disk, in list order.
void report_disk(disk_facts facts);
// The disks reported so far.
const std::vector<disk_facts>& reported_disks();

// The degrees C of a temperature text " %d C (%d F)"; none for " None".
std::optional<int> temperature_celsius(const std::string& text);
// `text` with every byte that is not part of a valid UTF-8 sequence taken
// as the Latin-1 character of that value, so the result is valid UTF-8.
std::string valid_utf8(const std::string& text);
// A device's identity text without the blanks that pad its field, valid
// UTF-8.
std::string unpadded(const std::string& s);

// The document of a run from its fleet facts, the summary, the warnings and
// the adapters of its state.
nlohmann::ordered_json json_document(const fleet_run& run);
// The document as text: ASCII only, every other character escaped.
std::string json_text(const nlohmann::ordered_json& doc);

// The first option of the command line that --json refuses, or none.
std::optional<char> json_refused_option();

// Holds standard output while the run prints its text views: the document
// alone goes to the real standard output. release() hands back what was
// held and restores standard output.
class stdout_hold {
public:
    stdout_hold();
    ~stdout_hold();
    stdout_hold(const stdout_hold&) = delete;
    stdout_hold& operator=(const stdout_hold&) = delete;
    std::string release();

private:
    int saved_ = -1;
    std::FILE* held_ = nullptr;
};

// Clears the reported disks and json_flag.
void reset_json_report();
