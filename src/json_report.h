// The JSON document of a run (--json, schema version 3): the host, the
// time, the BIOS identity, the platform, every disk in list order, the bays
// of each drawn chassis, the summary and the warnings, rendered from the
// run's fleet facts and state once the probe is done.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chassis.h"
#include "facts.h"
#include "fleet_facts.h"
#include "run.h"

// `text` with every byte that is not part of a valid UTF-8 sequence taken
// as the Latin-1 character of that value, so the result is valid UTF-8.
std::string valid_utf8(const std::string& text);
// A device's identity text without the blanks that pad its field, valid
// UTF-8.
std::string unpadded(const std::string& s);

// The document of a run from its fleet facts, the summary, the warnings and
// the adapters of its state, written as it is rendered: the members beside
// the disks are made first (members_of; what they ask may trace), then the
// text, as json_text() gives the whole document, is handed to `write` piece
// by piece, the disks one at a time as they are read from the record.
struct json_members {
    std::vector<std::pair<const char*, nlohmann::ordered_json>> head;  // before the disks
    std::vector<std::pair<const char*, nlohmann::ordered_json>> tail;  // after them
};
json_members members_of(const fleet_run& run);
void write_json(const json_members& members, const fleet_run& run,
                const std::function<void(std::string_view)>& write);
// The same document whole (for those who look into it).
nlohmann::ordered_json json_document(const fleet_run& run);
// The document as text: ASCII only, every other character escaped.
std::string json_text(const nlohmann::ordered_json& doc);

