// Lookups into what the adapter scan collected.
#pragma once

#include <cstdint>
#include <string>

struct smart_attr_t;

// LSI HBAs were found (set by the adapter scan); 0 until then.
extern int lsi_here;

// The cached SMART page of the first adapter-attached disk, over all adapters
// in their order, whose host device name contains `name`: 0 and the page
// copied into `data`, or 1 with `data` untouched when there is none.
int lsi_smart_data(const std::string& name, smart_attr_t& data);

// Current temperature from the SMART page of the first adapter-attached disk
// whose host device name contains `name`; 255 when there is none.
std::uint8_t lsi_smart_current_temperature(const std::string& name);
