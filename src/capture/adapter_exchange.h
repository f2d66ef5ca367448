// What the recorder of an adapter port keeps (adapter_recording.h): the
// port's record of exchanges (the model is drafted from it,
// host/image/adapter_model_lines.h) and what finds a request in it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/image/adapter_model_lines.h"

namespace host::recorded {

// Everything kept of one port (the state of adapter_answers).
struct Store : PortRecord {
    mutable std::mutex lock;  // everything here
    unsigned pass = 0;
    unsigned openings = 0;
    // The distinct exchanges of each request side (input()), by index.
    std::unordered_map<std::string, std::vector<std::uint32_t>> distinct;
    std::unordered_map<std::string, std::uint32_t> answered;  // successes by input()
    std::unordered_set<std::string> failing;                  // inputs that failed once: always asked
    std::vector<std::string> unkept;  // requests passed on but not kept: "REQUEST: why"

    // Keeps `x` as the next request of `opening`, whose current segment is
    // `segment` (updated when a run began since); `reusable` marks a
    // success that may answer the same request again, unless that request
    // failed at another time. Under the lock.
    std::uint32_t keep(Exchange x, unsigned opening, std::optional<std::size_t>& segment, bool reusable);
    // Adds a kept exchange to the opening's current segment. Under the lock.
    void follow(std::uint32_t index, unsigned opening, std::optional<std::size_t>& segment);
};

// The model lines of what `s` kept (the lock held); each answer they cannot
// say adds a line "NODE: REQUEST: why" to `unsaid`.
std::string model_lines(const Store& s, const std::string& node, std::vector<std::string>& unsaid);

}  // namespace host::recorded
