// Adapter layer. The adapter scan has not been built yet: no disk is known.
#include "lsi.h"

std::uint8_t lsi_smart_current_temperature(const std::string&) { return 255; }
