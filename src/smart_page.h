// The 512-byte ATA SMART data page and its attribute entries, decoded from
// the bytes the device delivered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
