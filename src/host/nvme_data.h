// The data structures an NVMe controller returns to its admin commands, as
// the host layer reads them: the Identify Controller data and the
// SMART / Health Information log page. Decoding never reads past what
// arrived; a field that did not arrive is treated as zero or blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host::nvme {

constexpr std::size_t IDENTIFY_SIZE = 4096;
constexpr std::size_t HEALTH_LOG_SIZE = 512;
constexpr unsigned char HEALTH_LOG_ID = 0x02;

// Where a field of the SMART / Health Information log lies: its byte
// offset and width (little-endian; the counters are 128-bit).
struct HealthField {
    const char* name;
    std::size_t offset;
    std::size_t width;
};
inline constexpr HealthField HEALTH_LOG_LAYOUT[] = {
    {"critical_warning", 0, 1},       {"composite_temperature", 1, 2}, {"available_spare", 3, 1},
    {"available_spare_threshold", 4, 1}, {"percentage_used", 5, 1},   {"data_units_read", 32, 16},
    {"data_units_written", 48, 16},   {"power_cycles", 112, 16},      {"power_on_hours", 128, 16},
    {"unsafe_shutdowns", 144, 16},    {"media_errors", 160, 16},      {"error_log_entries", 176, 16},
};

// Admin command opcodes and the Identify data structures (CNS) used.
constexpr unsigned char OP_GET_LOG_PAGE = 0x02;
constexpr unsigned char OP_IDENTIFY = 0x06;
constexpr std::uint32_t CNS_CONTROLLER = 0x01;
// The namespace ID that names the controller as a whole.
constexpr std::uint32_t ALL_NAMESPACES = 0xFFFFFFFF;

// Critical warning bits of the health log.
constexpr unsigned WARN_SPARE = 0x01;        // available spare below its threshold
constexpr unsigned WARN_TEMPERATURE = 0x02;  // a temperature past a threshold
constexpr unsigned WARN_RELIABILITY = 0x04;  // reliability degraded by media or internal errors
constexpr unsigned WARN_READ_ONLY = 0x08;    // media placed in read-only mode
constexpr unsigned WARN_BACKUP = 0x10;       // volatile memory backup failed
constexpr unsigned WARN_PMR = 0x20;          // persistent memory region read-only

// Kelvin of 0 degrees Celsius, as the controller counts it.
constexpr unsigned KELVIN_ZERO = 273;

// A fixed-width text field of Identify data: ASCII, left-justified, padded
// with blanks, not terminated.
struct TextField {
    std::string text;        // the field up to a zero byte, trailing blanks cut
    bool blank = false;      // nothing but blanks (or zero bytes)
    bool not_ascii = false;  // a byte that is no printable ASCII (a zero byte ending it early included)
};
TextField text_field(std::span<const unsigned char> data, std::size_t offset, std::size_t width);

struct ControllerIdentity {
    TextField serial;    // SN, 20 characters
    TextField model;     // MN, 40 characters
    TextField firmware;  // FR, 8 characters
    // Composite temperature thresholds in Kelvin, 0 where not reported.
    std::uint16_t warning_temperature = 0;
    std::uint16_t critical_temperature = 0;
    std::size_t arrived = 0;  // bytes of the structure that arrived
};
ControllerIdentity decode_identify_controller(std::span<const unsigned char> data);

// What is wrong with identify data, one phrase each ("the serial number is
// blank"); empty when nothing is.
std::vector<std::string> identity_faults(const ControllerIdentity& id);

// The SMART / Health Information log. The counters of the page are 128-bit;
// a value that does not fit 64 bits is held as the largest that does.
struct HealthLog {
    std::uint8_t critical_warning = 0;
    std::uint16_t composite_temperature = 0;  // Kelvin, 0 when not reported
    std::uint8_t available_spare = 0;         // percent
    std::uint8_t available_spare_threshold = 0;
    std::uint8_t percentage_used = 0;         // may pass 100
    std::uint64_t data_units_read = 0;
    std::uint64_t data_units_written = 0;
    std::uint64_t power_cycles = 0;
    std::uint64_t power_on_hours = 0;
    std::uint64_t unsafe_shutdowns = 0;
    std::uint64_t media_errors = 0;           // media and data integrity errors
    std::uint64_t error_log_entries = 0;
};
// Empty when fewer bytes than the page arrived.
std::optional<HealthLog> decode_health_log(std::span<const unsigned char> data);

// Degrees Celsius of a Kelvin reading, within what one unsigned byte of a
// SCSI log page holds (0 to 254; 255 there means none): empty for 0 Kelvin
// (not reported).
std::optional<std::uint8_t> celsius_byte(std::uint16_t kelvin);

}  // namespace host::nvme
