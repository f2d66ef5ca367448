// The fleet facts of a run in the JSON document (--json, schema version 3):
// the host, the time, the BIOS identity, the disks and the bays. Absent
// values are null.
#pragma once

#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "fleet_facts.h"

// The version of the document's schema.
inline constexpr int json_schema_version = 3;

// ISO 8601 in UTC, "2026-12-21T07:31:46Z".
std::string iso8601_utc(std::time_t t);

// {"name": ..., "address": ..., "machine_id": ..., "system_uuid": ...}
nlohmann::ordered_json host_json(const fleet_run& run);
nlohmann::ordered_json disk_json(const fleet_disk& d);
nlohmann::ordered_json bay_json(const fleet_bay& b);
