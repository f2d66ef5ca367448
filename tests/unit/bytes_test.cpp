/*
 * Pins down how integers are read from and written to byte buffers at a given offset. One test
 * compares loads and stores with literal values in both byte orders; the other runs a table of
 * offsets and widths at the buffer's edges and expects std::out_of_range for those that don't fit.
 */
#include "bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

// All bytes differ, so a swapped pair changes the result, and 0x88 has its top bit set, so sign
// extension would show.
const std::array<unsigned char, 8> eight = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};

TEST(Bytes, ByteOrder)
{
    EXPECT_EQ(bytes::load_le16(eight, 0), 0x0201);
    EXPECT_EQ(bytes::load_be16(eight, 0), 0x0102);
    EXPECT_EQ(bytes::load_le32(eight, 4), 0x88070605u);
    EXPECT_EQ(bytes::load_be32(eight, 4), 0x05060788u);
    EXPECT_EQ(bytes::load_le64(eight, 0), 0x8807060504030201u);
    EXPECT_EQ(bytes::load_be64(eight, 0), 0x0102030405060788u);
    // A 48-bit field of all ones stays unsigned.
    const std::array<unsigned char, 6> ones = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(bytes::load_le(ones, 0, 6), 0xFFFFFFFFFFFFu);

    std::array<unsigned char, 8> b {};
    // Bytes 4 and 5 lie between the two stores and must stay zero, which shows that neither writes
    // past its width.
    bytes::store_be16(b, 6, 0x0200);
    bytes::store_le32(b, 0, 0xAABBCCDD);
    EXPECT_EQ(b, (std::array<unsigned char, 8>{0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 0x02, 0x00}));
    bytes::store_be64(b, 0, 0x1122334455667788u);
    EXPECT_EQ(bytes::load_be64(b, 0), 0x1122334455667788u);
    bytes::store_le64(b, 0, 0x1122334455667788u);
    EXPECT_EQ(bytes::load_le64(b, 0), 0x1122334455667788u);
}

TEST(Bytes, AccessOutsideTheBufferThrows)
{
    // Adding width 2 to this offset wraps to 1, which a plain offset + width <= 8 check would
    // accept.
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max();
    struct {
        const char* name;
        std::size_t offset;
        std::size_t width;
        bool inside;
    } const cases[] = {
        {"last two bytes", 6, 2, true},
        {"one byte past the end", 7, 2, false},
        {"offset at the end", 8, 1, false},
        {"empty read at the end", 8, 0, true},
        {"offset beyond the end", 9, 0, false},
        {"offset that would wrap", huge, 2, false},
        {"wider than a number", 0, 9, false},
    };
    std::array<unsigned char, 8> b {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inside) {
            EXPECT_NO_THROW(bytes::load_le(eight, c.offset, c.width));
            // Storing 0 keeps b all zero for the comparison after the loop.
            EXPECT_NO_THROW(bytes::store_be(b, c.offset, c.width, 0));
        } else {
            EXPECT_THROW(bytes::load_le(eight, c.offset, c.width), std::out_of_range);
            EXPECT_THROW(bytes::load_be(eight, c.offset, c.width), std::out_of_range);
            EXPECT_THROW(bytes::store_le(b, c.offset, c.width, 0), std::out_of_range);
            EXPECT_THROW(bytes::store_be(b, c.offset, c.width, 0), std::out_of_range);
        }
    }
    EXPECT_EQ(b, (std::array<unsigned char, 8>{}));
}

}  // namespace
