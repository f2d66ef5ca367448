// Decoding of the ATA SMART data page.
#include "smart_page.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <tuple>

#include "bytes.h"

namespace {

using bytes::load_le16;

// Page offsets.
constexpr std::size_t at(std::string_view name) { return smart_field(smart_page_layout, name).offset; }
// Each offset is looked up by name while compiling, so decoding compares no strings at run time
// and follows the layout tables if they change.
constexpr std::size_t OFF_REVISION = at("revision");
constexpr std::size_t OFF_ENTRY = at("entry");
constexpr std::size_t OFF_OFFLINE_STATUS = at("offline_status");
constexpr std::size_t OFF_SELFTEST_STATUS = at("selftest_status");
constexpr std::size_t OFF_SECONDS_TO_COLLECT = at("seconds_to_collect");
constexpr std::size_t OFF_VENDOR_SPECIFIC = at("vendor_specific");
constexpr std::size_t OFF_OFFLINE_CAPABILITY = at("offline_capability");
constexpr std::size_t OFF_SMART_CAPABILITY = at("smart_capability");
constexpr std::size_t OFF_ERROR_LOGGING = at("error_logging_capability");
constexpr std::size_t OFF_SELFTEST_CHECK_POINT = at("selftest_failure_check_point");
constexpr std::size_t OFF_SHORT_SELFTEST = at("short_selftest_time_minutes");
constexpr std::size_t OFF_EXT_SELFTEST = at("ext_selftest_time_minutes");
constexpr std::size_t OFF_RESERVED = at("reserved");
constexpr std::size_t OFF_VENDOR_SPECIFIC_2 = at("vendor_specific_2");
constexpr std::size_t OFF_CHECKSUM = at("checksum");

// Entry offsets.
constexpr std::size_t entry_at(std::string_view name) { return smart_field(smart_entry_layout, name).offset; }
constexpr std::size_t ENTRY_ID = entry_at("id");
constexpr std::size_t ENTRY_STATUS = entry_at("status");
constexpr std::size_t ENTRY_CURRENT = entry_at("current");
constexpr std::size_t ENTRY_WORST = entry_at("worst");
constexpr std::size_t ENTRY_RAW = entry_at("raw");
constexpr std::size_t ENTRY_RESERVED = entry_at("reserved");

// Each layout covers its bytes once, in order, and the page's sizes agree
// with the members that hold them.
template <std::size_t N>
constexpr bool tiles(const smart_field_t (&layout)[N], std::size_t size)
{
    // First byte not yet claimed by a field. A gap, an overlap, a field out of order or one
    // without width makes the check fail. For an entry it runs 0, 1, 3, 4, 5, 11, 12, and the
    // final 12 must equal the entry size.
    std::size_t next = 0;
    for (const smart_field_t& f : layout) {
        if (f.offset != next || f.width == 0)
            return false;
        next += f.width;
    }
    return next == size;
}
static_assert(tiles(smart_entry_layout, smart_attr_entry_t::size));
static_assert(tiles(smart_page_layout, smart_attr_t::size));
// 30 entries of 12 bytes give the 360 the layout states.
static_assert(smart_field(smart_page_layout, "entry").width == smart_attr_t::entries * smart_attr_entry_t::size);
// The decoders copy as many bytes as the member array holds, not the width in the layout, so these
// checks keep a copy from running into the next field.
static_assert(smart_field(smart_page_layout, "reserved").width == std::tuple_size_v<decltype(smart_attr_t::reserved)>);
static_assert(smart_field(smart_page_layout, "vendor_specific_2").width ==
              std::tuple_size_v<decltype(smart_attr_t::vendor_specific_2)>);
static_assert(smart_field(smart_entry_layout, "raw").width == std::tuple_size_v<decltype(smart_attr_entry_t::raw)>);

}  // namespace

// `p` must point at 12 readable bytes; neither the pointer nor an id of 0 is checked here, so
// empty entries are decoded like the others.
smart_attr_entry_t smart_attr_entry_t::decode(const std::uint8_t* p)
{
    std::span<const std::uint8_t> b(p, size);
    smart_attr_entry_t e;
    e.id = p[ENTRY_ID];
    // The two status bytes start at the odd offset 1, so they are assembled from bytes instead of
    // being read through a 16-bit pointer.
    e.status = load_le16(b, ENTRY_STATUS);
    e.current = p[ENTRY_CURRENT];
    e.worst = p[ENTRY_WORST];
    std::copy(p + ENTRY_RAW, p + ENTRY_RAW + e.raw.size(), e.raw.begin());
    e.reserved = p[ENTRY_RESERVED];
    return e;
}

smart_attr_t::smart_attr_t(const bytes_t& page) : bytes_(page) { decode(); }

smart_attr_t::smart_attr_t(const void* page, std::size_t len)
{
    // `bytes_` starts as zeros, so a null page gives revision 0, which print_smart_data reports as
    // no data. A `len` of 100 leaves the last 412 bytes zero, and a `len` of 600 copies only 512.
    if (page != nullptr)
        std::memcpy(bytes_.data(), page, std::min(len, size));
    decode();
}

// Fills the public fields from `bytes_`, which must be set first. Later changes to a field do not
// reach `bytes_`, and equality compares only the bytes.
void smart_attr_t::decode()
{
    const std::uint8_t* p = bytes_.data();
    revision = load_le16(bytes_, OFF_REVISION);
    // Entry i starts at byte 2 + 12 * i: the last one, i = 29, starts at 350 and ends just before
    // offline_status at 362.
    for (int i = 0; i < entries; ++i)
        entry[i] = smart_attr_entry_t::decode(p + OFF_ENTRY + i * smart_attr_entry_t::size);
    offline_status = p[OFF_OFFLINE_STATUS];
    selftest_status = p[OFF_SELFTEST_STATUS];
    seconds_to_collect = load_le16(bytes_, OFF_SECONDS_TO_COLLECT);
    vendor_specific = p[OFF_VENDOR_SPECIFIC];
    offline_capability = p[OFF_OFFLINE_CAPABILITY];
    smart_capability = load_le16(bytes_, OFF_SMART_CAPABILITY);
    error_logging_capability = p[OFF_ERROR_LOGGING];
    selftest_failure_check_point = p[OFF_SELFTEST_CHECK_POINT];
    short_selftest_time_minutes = p[OFF_SHORT_SELFTEST];
    ext_selftest_time_minutes = p[OFF_EXT_SELFTEST];
    std::copy(p + OFF_RESERVED, p + OFF_RESERVED + reserved.size(), reserved.begin());
    std::copy(p + OFF_VENDOR_SPECIFIC_2, p + OFF_VENDOR_SPECIFIC_2 + vendor_specific_2.size(),
              vendor_specific_2.begin());
    // Stored as delivered; the sum over the page is not tested here.
    checksum = p[OFF_CHECKSUM];
}
