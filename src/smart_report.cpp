// The SMART page as the reports show it: attribute names and the page report.
#include "smart_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "run.h"

namespace {

using bytes::load_le16;

// The same id as row 0xC2 of the name table; it selects the three-part raw format and the entry
// that gives the current temperature.
constexpr std::uint8_t TEMPERATURE_ID = 194;
constexpr std::uint8_t NO_TEMPERATURE = 255;

}  // namespace

// 49 names and the end row fill the 50 places, so a new name needs the size raised here and in the
// header. The end row must stay last, because the lookup stops at the first number 0.
const smart_id_names_t smart_ids[50] = {
    {0x01, "Raw read error rate"},
    {0x02, "Throughput performance"},
    {0x03, "Spin up time"},
    {0x04, "Start/Stop count"},
    {0x05, "Reallocated sector count"},
    {0x07, "Seek error rate"},
    {0x08, "Seek time performance"},
    {0x09, "Power on hours count"},
    {0x0A, "Spin retry count"},
    {0x0B, "Recalibration Retries count"},
    {0x0C, "Device power cycle count"},
    {0x0D, "Soft Read Error Rate"},
    {0xB8, "IOEDC Error Count"},
    {0xBB, "Uncorrectable Errors for Host"},
    {0xBC, "Command Timeout Count"},
    {0xBD, "High Fly Writes"},
    {0xBE, "Airflow Temperature (WDC)"},
    {0xBF, "G-sense error rate impact loads"},
    {0xC0, "Power off retract count"},
    {0xC1, "Load cycle count"},
    {0xC2, "Temperature"},
    {0xC3, "Hardware ECC Recovered"},
    {0xC4, "Reallocation event count"},
    {0xC5, "Current pending sector count"},
    {0xC6, "Scan uncorrected sector count"},
    {0xC7, "Ultra DMA CRC error count"},
    {0xC8, "Write/Multi-Zone Error Rate"},
    {0xC9, "Off-Track Soft Read Error Rate"},
    {0xCA, "Data Address Mark errors"},
    {0xCB, "Run Out Cancel"},
    {0xCC, "Soft ECC Correction"},
    {0xCD, "Thermal asperity rate(TAR)"},
    {0xCE, "Flying Height"},
    {0xCF, "Spin High Current"},
    {0xD0, "Spin Buzz"},
    {0xD1, "Offline Seek Performance"},
    {0xDC, "Disk Shifted relative to the spindle"},
    {0xDD, "Shock/vibration.G-Sense Error Rate"},
    {0xDE, "Loaded Hours"},
    {0xDF, "Load/Unload Retry Count"},
    {0xE0, "Load Friction"},
    {0xE1, "Load/Unload Cycle Count"},
    {0xE2, "Load 'In'-time"},
    {0xE3, "Torque Amplification Count"},
    {0xE4, "Power-Off Retract Cycle"},
    {0xE6, "GMR Head Amplitude"},
    {0xE7, "Drive Temperature"},
    {0xF0, "Head Flying Hours"},
    {0xFA, "Read Error Retry Rate"},
    {0x00, nullptr},
};

const char* id_to_name(std::uint8_t num)
{
    // The end row is tested before it is compared, so id 0 gives "Unknown" and the null name is
    // not returned. The names are string literals, which callers must not free.
    for (const smart_id_names_t* row = smart_ids; row->number != 0; ++row)
        if (row->number == num)
            return row->name;
    return "Unknown";
}

// Six bytes reach at most 2^48 - 1, so the cast to a signed type cannot turn negative. Raw bytes
// 10 27 00 00 00 00 (hex) give 0x2710, or 10000.
long long raw_to_long_long(const std::array<std::uint8_t, 6>& raw)
{
    return static_cast<long long>(bytes::load_le(raw, 0, raw.size()));
}

void print_smart_entry(const smart_attr_entry_t& entry)
{
    if (entry.id == 0)
        return;
    // The raw value of this attribute is shown as three 16-bit little-endian numbers instead of
    // one 48-bit number: bytes 24 00 14 00 2D 00 (hex) print as 36/20/45.
    if (entry.id == TEMPERATURE_ID) {
        out_printf("%3d %-30s 0x%-4x %7d %5d %3d/%3d/%3d (degrees C cur/min/max)\n", entry.id,
                    id_to_name(entry.id), static_cast<unsigned>(entry.status), entry.current, entry.worst,
                    load_le16(entry.raw, 0), load_le16(entry.raw, 2), load_le16(entry.raw, 4));
        return;
    }
    // The casts match the conversions: a 16-bit status would otherwise be passed as int where %x
    // expects unsigned.
    out_printf("%3d %-30s 0x%-4x %7d %5d %16lld\n", entry.id, id_to_name(entry.id),
                static_cast<unsigned>(entry.status), entry.current, entry.worst, raw_to_long_long(entry.raw));
}

// Takes only the low byte of the "cur" number that print_smart_entry shows, so the two agree for
// readings below 256. Later entries with the same id are not looked at.
std::uint8_t smart_current_temperature(const smart_attr_t& data)
{
    for (const smart_attr_entry_t& e : data.entry)
        if (e.id == TEMPERATURE_ID)
            return e.raw[0];
    return NO_TEMPERATURE;
}

void print_smart_data(const smart_attr_t& data)
{
    // A default-built page has revision 0 too, so a page that was not filled ends here instead of
    // printing a table of zeros.
    if (data.revision == 0) {
        out_printf("SMART data not available.\n");
        return;
    }
    out_printf("Revision: %d\n", data.revision);
    out_printf("Offline status %d\n", data.offline_status);
    out_printf("Selftest status %d\n", data.selftest_status);
    out_printf("Seconds to collect %d\n", data.seconds_to_collect);
    out_printf("Time in minutes to run short selftest %d\n", data.short_selftest_time_minutes);
    out_printf("Time in minutes to run extended selftest %d\n", data.ext_selftest_time_minutes);
    out_printf("Offline capability %d\n", data.offline_capability);
    out_printf("SMART capability %d\n", data.smart_capability);
    out_printf("Error logging capability %d\n", data.error_logging_capability);
    out_printf("Checksum 0x%02x\n", data.checksum);
    // The widths mirror the entry lines: 34 is the 3-digit id, a blank and the 30-character name,
    // and 6 is "0x" with four digits. Change both formats together.
    out_printf("%-34s %-6s %-7s %-5s %16s\n", "Identification", "Status", "Current", "Worst", "Raw data");
    // Visits all 30 places; empty ones print nothing, so the table may have fewer lines.
    for (const smart_attr_entry_t& e : data.entry)
        print_smart_entry(e);
    out_printf("\n");
}
