/*
 * Turns the raw bytes of the Identify Controller structure and of the health log into plain
 * records. Multi-byte numbers go through le(), which yields 0 when the field reaches past the
 * data, and texts through text_field(), which clips to what arrived. The two decoders treat short
 * input differently: identify data are decoded as far as they go and their length is kept for
 * identity_faults() to report, while a short health page is refused outright. The health offsets
 * are looked up by name in the layout table while compiling.
 */
#include "host/nvme_data.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

namespace host::nvme {

namespace {

// Identify Controller offsets.
constexpr std::size_t SN = 4, SN_WIDTH = 20;
constexpr std::size_t MN = 24, MN_WIDTH = 40;
constexpr std::size_t FR = 64, FR_WIDTH = 8;
constexpr std::size_t WCTEMP = 266, CCTEMP = 268;

// Health log offsets, from the layout.
constexpr std::size_t health_at(std::string_view name)
{
    for (const HealthField& f : HEALTH_LOG_LAYOUT)
        if (name == f.name)
            return f.offset;
    // Reaching a throw makes the constant evaluation ill-formed, so a misspelt field name in the
    // constants below stops the build instead of giving a wrong offset.
    throw "no such field in the health log layout";
}
constexpr std::size_t CRITICAL_WARNING = health_at("critical_warning"),
                      COMPOSITE_TEMPERATURE = health_at("composite_temperature"),
                      AVAILABLE_SPARE = health_at("available_spare"),
                      SPARE_THRESHOLD = health_at("available_spare_threshold"),
                      PERCENTAGE_USED = health_at("percentage_used"), DATA_UNITS_READ = health_at("data_units_read"),
                      DATA_UNITS_WRITTEN = health_at("data_units_written"), POWER_CYCLES = health_at("power_cycles"),
                      POWER_ON_HOURS = health_at("power_on_hours"), UNSAFE_SHUTDOWNS = health_at("unsafe_shutdowns"),
                      MEDIA_ERRORS = health_at("media_errors"), ERROR_LOG_ENTRIES = health_at("error_log_entries");

// Every field inside the page, none sharing a byte.
constexpr bool health_layout_sound()
{
    for (std::size_t i = 0; i < std::size(HEALTH_LOG_LAYOUT); i++) {
        const HealthField& a = HEALTH_LOG_LAYOUT[i];
        if (a.width == 0 || a.offset + a.width > HEALTH_LOG_SIZE)
            return false;
        for (std::size_t j = 0; j < i; j++) {
            const HealthField& b = HEALTH_LOG_LAYOUT[j];
            // Half-open ranges: neighbours may touch. available_spare at 3 against
            // composite_temperature at 1 with width 2 tests 3 < 3, which is false, so the two do
            // not overlap.
            if (a.offset < b.offset + b.width && b.offset < a.offset + a.width)
                return false;
        }
    }
    return true;
}
static_assert(health_layout_sound());

// A little-endian number of `width` bytes that lies inside `data`; 0 when it
// does not.
std::uint64_t le(std::span<const unsigned char> data, std::size_t offset, std::size_t width)
{
    // The offset is compared first, so the subtraction cannot wrap, and offset + width is never
    // formed.
    if (offset > data.size() || data.size() - offset < width)
        return 0;
    std::uint64_t v = 0;
    // Runs from the highest byte down: the bytes 2C 01 give 0x01, then 0x012C, which is 300.
    for (std::size_t i = width; i-- > 0;)
        v = v << 8 | data[offset + i];
    return v;
}

// A 128-bit counter, held as 64 bits at most.
std::uint64_t counter(std::span<const unsigned char> data, std::size_t offset)
{
    // A nonzero upper half means at least 2^64, so the count saturates instead of losing its high
    // bits.
    if (le(data, offset + 8, 8) != 0)
        return std::numeric_limits<std::uint64_t>::max();
    return le(data, offset, 8);
}

}  // namespace

TextField text_field(std::span<const unsigned char> data, std::size_t offset, std::size_t width)
{
    TextField f;
    // An offset at or past the end gives an empty range, and so a blank field; a field cut by the
    // end of the data keeps the part that arrived.
    std::size_t end = offset >= data.size() ? offset : std::min(data.size(), offset + width);
    bool ended = false;
    for (std::size_t i = offset; i < end; i++) {
        unsigned char c = data[i];
        if (c == 0) {
            ended = true;
            continue;
        }
        // Zero bytes alone do not get here, so a field of nothing but zeros stays blank without
        // being marked. A nonzero byte after a zero marks the field but is left out of the text.
        if (ended || c < 0x20 || c > 0x7E)
            f.not_ascii = true;
        if (!ended)
            f.text += char(c);
    }
    // A zero byte before blanks or text: the field was terminated as a C
    // string, which the format does not do.
    if (ended && !f.text.empty())
        f.not_ascii = true;
    while (!f.text.empty() && f.text.back() == ' ')
        f.text.pop_back();
    f.blank = f.text.find_first_not_of(' ') == std::string::npos;
    if (f.blank)
        f.text.clear();
    return f;
}

ControllerIdentity decode_identify_controller(std::span<const unsigned char> data)
{
    ControllerIdentity id;
    // Bytes past the structure's size are neither counted nor decoded, so `arrived` is at most
    // IDENTIFY_SIZE.
    id.arrived = std::min(data.size(), IDENTIFY_SIZE);
    data = data.first(id.arrived);
    id.serial = text_field(data, SN, SN_WIDTH);
    id.model = text_field(data, MN, MN_WIDTH);
    id.firmware = text_field(data, FR, FR_WIDTH);
    id.warning_temperature = std::uint16_t(le(data, WCTEMP, 2));
    id.critical_temperature = std::uint16_t(le(data, CCTEMP, 2));
    return id;
}

std::vector<std::string> identity_faults(const ControllerIdentity& id)
{
    std::vector<std::string> out;
    if (id.arrived < IDENTIFY_SIZE)
        out.push_back("the identify data are short (" + std::to_string(id.arrived) + " of " +
                      std::to_string(IDENTIFY_SIZE) + " bytes)");
    struct Named {
        const TextField& field;
        const char* name;
    };
    for (const Named& n : {Named{id.serial, "serial number"}, Named{id.model, "model number"},
                           Named{id.firmware, "firmware revision"}}) {
        // Blank is tested first because a field can carry both marks; each field thus adds one
        // phrase at most.
        if (n.field.blank)
            out.push_back(std::string("the ") + n.name + " is blank");
        else if (n.field.not_ascii)
            out.push_back(std::string("the ") + n.name + " is not blank-padded ASCII");
    }
    return out;
}

std::optional<HealthLog> decode_health_log(std::span<const unsigned char> data)
{
    // The single-byte fields below are indexed directly and depend on this check.
    if (data.size() < HEALTH_LOG_SIZE)
        return std::nullopt;
    HealthLog h;
    h.critical_warning = data[CRITICAL_WARNING];
    h.composite_temperature = std::uint16_t(le(data, COMPOSITE_TEMPERATURE, 2));
    h.available_spare = data[AVAILABLE_SPARE];
    h.available_spare_threshold = data[SPARE_THRESHOLD];
    h.percentage_used = data[PERCENTAGE_USED];
    h.data_units_read = counter(data, DATA_UNITS_READ);
    h.data_units_written = counter(data, DATA_UNITS_WRITTEN);
    h.power_cycles = counter(data, POWER_CYCLES);
    h.power_on_hours = counter(data, POWER_ON_HOURS);
    h.unsafe_shutdowns = counter(data, UNSAFE_SHUTDOWNS);
    h.media_errors = counter(data, MEDIA_ERRORS);
    h.error_log_entries = counter(data, ERROR_LOG_ENTRIES);
    return h;
}

std::optional<std::uint8_t> celsius_byte(std::uint16_t kelvin)
{
    if (kelvin == 0)
        return std::nullopt;
    // Readings below freezing become 0; without this the unsigned subtraction would wrap and end
    // up as 254.
    if (kelvin <= KELVIN_ZERO)
        return 0;
    // 300 K gives 27, and 600 K gives 327, which is held at 254 before the cast could cut it to
    // 71.
    return std::uint8_t(std::min<unsigned>(kelvin - KELVIN_ZERO, 254));
}

}  // namespace host::nvme
