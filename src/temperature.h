// Drive temperature from the SCSI log pages (the adapter's SMART page on
// the Wren). A disk that reports itself busy ends the run with 251.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The disk's temperature in degrees C, or none; sets `temp` (not on the
// Wren, where the adapter's page has it) and the run's extremes.
std::optional<int> read_temperature(int fd, std::uint8_t& temp, const std::string& device);
// The temperature text of the same reading, " %d C (%d F)" or " None".
std::string vesk_temperature(int fd, std::uint8_t& temp, const std::string& device);
int scsi_tpage(int fd, unsigned char* bufaddr);
int iec_tpage(int fd, unsigned char* bufaddr, std::uint8_t& temperature);
