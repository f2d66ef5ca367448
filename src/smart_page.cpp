// Decoding of the ATA SMART data page.
#include "smart_page.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "bytes.h"

namespace {

using bytes::load_le16;

// Page offsets.
constexpr std::size_t OFF_REVISION = 0;
// Entry i starts at 2 + 12 * i, so the last one, i = 29, covers bytes 350 to 361.
constexpr std::size_t OFF_ENTRY = 2;
constexpr std::size_t OFF_OFFLINE_STATUS = 362;
constexpr std::size_t OFF_SELFTEST_STATUS = 363;
// This field and the one at OFF_SMART_CAPABILITY are two bytes wide, so the offset that follows
// each is two higher.
constexpr std::size_t OFF_SECONDS_TO_COLLECT = 364;
constexpr std::size_t OFF_VENDOR_SPECIFIC = 366;
constexpr std::size_t OFF_OFFLINE_CAPABILITY = 367;
constexpr std::size_t OFF_SMART_CAPABILITY = 368;
constexpr std::size_t OFF_ERROR_LOGGING = 370;
constexpr std::size_t OFF_SELFTEST_CHECK_POINT = 371;
constexpr std::size_t OFF_SHORT_SELFTEST = 372;
constexpr std::size_t OFF_EXT_SELFTEST = 373;
constexpr std::size_t OFF_RESERVED = 374;
constexpr std::size_t OFF_VENDOR_SPECIFIC_2 = 386;
constexpr std::size_t OFF_CHECKSUM = 511;

// These checks tie the offsets to the sizes in the header: 2 + 30 * 12 = 362, 374 + 12 = 386, 386
// + 125 = 511 and 511 + 1 = 512. A changed entry size or count stops the build instead of shifting
// the later fields.
static_assert(OFF_ENTRY + smart_attr_t::entries * smart_attr_entry_t::size == OFF_OFFLINE_STATUS);
static_assert(OFF_RESERVED + 12 == OFF_VENDOR_SPECIFIC_2);
static_assert(OFF_VENDOR_SPECIFIC_2 + 125 == OFF_CHECKSUM);
static_assert(OFF_CHECKSUM + 1 == smart_attr_t::size);

}  // namespace

// The caller must supply 12 readable bytes at p; no length is passed, so none can be checked.
smart_attr_entry_t smart_attr_entry_t::decode(const std::uint8_t* p)
{
    std::span<const std::uint8_t> b(p, size);
    smart_attr_entry_t e;
    e.id = p[0];
    e.status = load_le16(b, 1);
    e.current = p[3];
    e.worst = p[4];
    // The end pointer is exclusive: bytes 5 to 10 are the six raw bytes, and byte 11 is the
    // reserved one.
    std::copy(p + 5, p + 11, e.raw.begin());
    e.reserved = p[11];
    return e;
}

smart_attr_t::smart_attr_t(const bytes_t& page) : bytes_(page) { decode(); }

smart_attr_t::smart_attr_t(const void* page, std::size_t len)
{
    // A null page leaves the zeros in place and decodes to revision 0. A short page can cut an
    // entry: with len 100, entries 0 to 7 are complete and entry 8 has only its id and low status
    // byte.
    if (page != nullptr)
        std::memcpy(bytes_.data(), page, std::min(len, size));
    decode();
}

// Fills the public fields from bytes_ and never writes back. Both page constructors call it once
// bytes_ is filled; changing a field later affects neither bytes() nor operator==, which use
// bytes_ alone.
void smart_attr_t::decode()
{
    const std::uint8_t* p = bytes_.data();
    revision = load_le16(bytes_, OFF_REVISION);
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
    checksum = p[OFF_CHECKSUM];
}
