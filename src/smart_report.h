// The ATA SMART page as the reports show it: attribute names, raw values,
// the current temperature and the page report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "smart_page.h"

struct smart_id_names_t {
    std::uint8_t number;
    const char* name;
};

// Attribute names in ascending id order, ended by a row whose number is 0.
extern const smart_id_names_t smart_ids[50];

// The attribute's name, or "Unknown".
const char* id_to_name(std::uint8_t num);

// The six raw bytes as an unsigned 48-bit little-endian number.
long long raw_to_long_long(const std::array<std::uint8_t, 6>& raw);

// One report line for an entry; nothing for an empty entry.
void print_smart_entry(const smart_attr_entry_t& entry);

// Raw byte 0 of the first attribute 194, or 255 when there is none.
std::uint8_t smart_current_temperature(const smart_attr_t& data);

// The whole page report on standard output.
void print_smart_data(const smart_attr_t& data);
