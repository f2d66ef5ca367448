// The JSON document of a run (--json): the platform, every disk in list
// order, the bays of each drawn chassis, the summary and the warnings, read
// from the run's state once the probe is done.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
    std::string os_device{};             // the host system's own name of the disk (/dev/sdc); empty for none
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

// The document of the run so far.
nlohmann::ordered_json json_document(const std::string& version);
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
