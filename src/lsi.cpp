// Adapter layer. The adapter scan has not been built yet: no disk is known.
#include "lsi.h"

int lsi_here = 0;

int lsi_smart_data(const std::string&, smart_attr_t&) { return 1; }

std::uint8_t lsi_smart_current_temperature(const std::string&) { return 255; }
