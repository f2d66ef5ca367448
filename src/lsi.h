// Lookups into what the adapter scan collected.
#pragma once

#include <cstdint>
#include <string>

// Current temperature from the SMART page of the first adapter-attached disk
// whose host device name contains `name`; 255 when there is none.
std::uint8_t lsi_smart_current_temperature(const std::string& name);
