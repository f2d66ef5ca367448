// The JSON document of a run (--json): the platform, every disk in list
// order, the bays of each drawn chassis, the summary and the warnings, read
// from the run's state once the probe is done.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chassis.h"
#include "facts.h"
#include "run.h"

// The probe's hook: one disk, in list order.
void report_disk(disk_facts facts);
// The disks reported so far.
const std::vector<disk_facts>& reported_disks();

// `text` with every byte that is not part of a valid UTF-8 sequence taken
// as the Latin-1 character of that value, so the result is valid UTF-8.
std::string valid_utf8(const std::string& text);

// The document of the run so far; the reported disks get their bays in the
// drawn chassis.
// `drawn` are the chassis the text run draws, in order.
nlohmann::ordered_json json_document(const std::string& version, const std::vector<const chassis_t*>& drawn);
// The document as text: ASCII only, every other character escaped.
std::string json_text(const nlohmann::ordered_json& doc);

// The first option of the command line that --json refuses, or none.
std::optional<char> json_refused_option();
