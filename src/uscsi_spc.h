// INQUIRY with the unit serial number.
#pragma once

#include "uscsi_generic.h"

// Standard INQUIRY into params.inq (48 bytes). When the Unit Serial Number
// page (0x80) can be read, bytes 36-47 receive the serial number without its
// trailing blanks, its last 12 characters when it is longer, zero-filled when
// shorter. Returns the result of the standard INQUIRY (uscsi_cmd); a failed
// serial number page alone is no failure. Prints nothing.
int inquiry(int fd, uscsi_data& params);
