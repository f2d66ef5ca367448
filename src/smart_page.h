// The 512-byte ATA SMART data page and its attribute entries, decoded from
// the bytes the device delivered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Where a field of the page, or of one attribute entry, lies: its byte
// offset and width.
struct smart_field_t {
    std::string_view name;
    std::size_t offset = 0;
    std::size_t width = 0;
};

// The fields of an attribute entry, counted from the entry's first byte;
// numbers are little-endian. The page's layout after the entry's.
inline constexpr smart_field_t smart_entry_layout[] = {
    {"id", 0, 1}, {"status", 1, 2}, {"current", 3, 1}, {"worst", 4, 1}, {"raw", 5, 6}, {"reserved", 11, 1},
};

// The fields of the page in page order, every byte in one of them: the
// revision, the 30 attribute entries of 12 bytes, the collection and
// capability bytes, the reserved and vendor bytes and the checksum that
// makes the 512 bytes sum to 0.
inline constexpr smart_field_t smart_page_layout[] = {
    {"revision", 0, 2},
    {"entry", 2, 360},
    {"offline_status", 362, 1},
    {"selftest_status", 363, 1},
    {"seconds_to_collect", 364, 2},
    {"vendor_specific", 366, 1},
    {"offline_capability", 367, 1},
    {"smart_capability", 368, 2},
    {"error_logging_capability", 370, 1},
    {"selftest_failure_check_point", 371, 1},
    {"short_selftest_time_minutes", 372, 1},
    {"ext_selftest_time_minutes", 373, 1},
    {"reserved", 374, 12},
    {"vendor_specific_2", 386, 125},
    {"checksum", 511, 1},
};

// The field of that name in a layout; a name it lacks does not compile
// where the answer is needed at compile time.
template <std::size_t N>
constexpr const smart_field_t& smart_field(const smart_field_t (&layout)[N], std::string_view name)
{
    for (const smart_field_t& f : layout)
        if (f.name == name)
            return f;
    throw "no such field in the SMART layout";
}

// One attribute entry, 12 bytes in the page.
struct smart_attr_entry_t {
    static constexpr std::size_t size = 12;

    std::uint8_t id = 0;                 // 0 marks an empty entry
    std::uint16_t status = 0;            // attribute flags
    std::uint8_t current = 0;            // current normalised value
    std::uint8_t worst = 0;              // worst normalised value
    std::array<std::uint8_t, 6> raw{};   // 48-bit little-endian raw value
    std::uint8_t reserved = 0;

    // Decodes the 12 bytes at `p`.
    static smart_attr_entry_t decode(const std::uint8_t* p);
};

// The 512-byte ATA SMART data page as the device delivers it. The fields are
// decoded from the page bytes, which are kept as delivered.
struct smart_attr_t {
    static constexpr std::size_t size = 512;
    static constexpr int entries = 30;
    using bytes_t = std::array<std::uint8_t, size>;

    std::uint16_t revision = 0;          // 0: the page holds no SMART data
    std::array<smart_attr_entry_t, entries> entry{};
    std::uint8_t offline_status = 0;
    std::uint8_t selftest_status = 0;
    std::uint16_t seconds_to_collect = 0;
    std::uint8_t vendor_specific = 0;
    std::uint8_t offline_capability = 0;
    std::uint16_t smart_capability = 0;
    std::uint8_t error_logging_capability = 0;
    std::uint8_t selftest_failure_check_point = 0;
    std::uint8_t short_selftest_time_minutes = 0;
    std::uint8_t ext_selftest_time_minutes = 0;
    std::array<std::uint8_t, 12> reserved{};
    std::array<std::uint8_t, 125> vendor_specific_2{};
    std::uint8_t checksum = 0;

    // A page of zeros.
    smart_attr_t() = default;
    explicit smart_attr_t(const bytes_t& page);
    // The first `len` bytes of `page` (at most 512); the rest stays zero.
    smart_attr_t(const void* page, std::size_t len);

    // The page bytes as delivered.
    const bytes_t& bytes() const { return bytes_; }

    friend bool operator==(const smart_attr_t& a, const smart_attr_t& b) { return a.bytes_ == b.bytes_; }

private:
    void decode();
    bytes_t bytes_{};
};
