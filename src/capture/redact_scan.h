// The forms of one kind of place, found and replaced in text or bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/redact_values.h"

namespace host::redacting {

class form_matcher {
public:
    // The forms whose places meet `places` (longest first, as given); the
    // byte forms of binary data only when `binary`.
    form_matcher(const std::vector<form>& forms, unsigned places, bool binary);

    // Replaces every occurrence in `data`, the longest form first at each
    // position, none inside another; true when anything changed. `fields`
    // are the offsets where a field of binary data begins or ends: an edge
    // there stands apart whatever its neighbour is.
    bool replace(std::string& data, std::span<const std::size_t> fields = {}) const;

private:
    // By their first two characters, and those of the forms found in any
    // case by their first two in small letters.
    std::unordered_map<std::uint16_t, std::vector<const form*>> by_start_, folded_;
};

}  // namespace host::redacting
