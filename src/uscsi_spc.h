// SCSI primary commands: INQUIRY with the unit serial number, LOG SENSE and
// the decoding of the temperature log pages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "uscsi_generic.h"

// Standard INQUIRY into params.inq (48 bytes). When the Unit Serial Number
// page (0x80) can be read, bytes 36-47 receive the serial number without its
// trailing blanks, its last 12 characters when it is longer, zero-filled when
// shorter. Returns the result of the standard INQUIRY (uscsi_cmd); a failed
// serial number page alone is no failure. Prints nothing.
int inquiry(int fd, uscsi_data& params);

// The 10-byte LOG SENSE CDB for the current cumulative values (page control
// 01b) of `page_code`, parameter pointer 0, asking for `allocation` bytes.
std::array<unsigned char, 10> log_sense_cdb(unsigned char page_code, std::uint16_t allocation);

// One LOG SENSE: the page, the allocation length of the CDB, the buffer that
// receives the page, and the record's flags, time-out and request-sense
// buffer, used as given.
struct log_sense_request {
    unsigned char page_code = 0;
    std::uint16_t allocation = 0;
    std::span<unsigned char> data;
    int flags = 0;
    short timeout = 0;
    std::span<unsigned char> sense {};
};

// Issues the LOG SENSE of `request` on `fd` and returns the request's own
// result (errno set when it is -1). `answer` receives the record with the
// driver's status and residues; its CDB reference is cleared. Prints nothing.
int log_sense_page(int fd, const log_sense_request& request, host::uscsi_cmd& answer);

// The temperature of the Temperature log page (0x0D): byte 9, the value of
// parameter 0000h, taken without any check of the page. None when the page
// is shorter than 10 bytes.
std::optional<std::uint8_t> temperature_page_reading(std::span<const unsigned char> page);

// What the Informational Exceptions log page (0x2F) says of the temperature.
struct iec_reading {
    std::uint8_t current = 0;  // most recent reading (byte 10)
    std::uint8_t trip = 0;     // trip temperature (byte 11)
};

// The reading of the Informational Exceptions page: none when the parameter
// length (byte 7) is at most 1. Otherwise the current temperature is byte 10
// when the length is above 2 and the trip temperature byte 11 when it is
// above 3; each stays 0 when not delivered or outside the page.
std::optional<iec_reading> iec_page_reading(std::span<const unsigned char> page);
