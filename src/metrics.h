// The facts of a run as metrics in the Prometheus text exposition format,
// for the node exporter's textfile collector (--metrics FILE).
//
// Every family has its HELP and TYPE lines and its samples together; every
// metric is a gauge, named vesk_<object>_<what>[_<unit>] in base units. A
// run that failed writes the run families afresh (vesk_run_success 0, its
// time, the version) and keeps every other family of the file as the last
// good run wrote it, vesk_last_success_timestamp_seconds telling its age:
// an alert about a bay holds through a run that could not look at it.
#pragma once

#include <optional>
#include <string>

#include "fleet_facts.h"

// A label value as the format writes it between its quotes: backslash,
// double quote and line feed escaped, the text made valid UTF-8.
std::string metrics_label_value(const std::string& text);

// The exposition of a run, one line feed after every line: of a failed run
// the run families alone.
std::string metrics_text(const fleet_run& run);

// Writes the exposition to `path` through a new file beside it that takes
// the name once complete, after a failed run with the families it keeps of
// the file there. None on success, else the reason.
std::optional<std::string> write_metrics(const std::string& path, const fleet_run& run);
