// Little-endian and big-endian numbers in byte buffers. Every access is
// checked against the buffer: a number that does not lie wholly inside it
// throws std::out_of_range instead of reading or writing past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace bytes {

namespace detail {

inline void check(std::size_t size, std::size_t offset, std::size_t width)
{
    if (width > 8 || offset > size || size - offset < width)
        throw std::out_of_range("byte access outside the buffer");
}

}  // namespace detail

// The `width` bytes (at most 8) at `offset` as an unsigned little-endian
// number.
inline std::uint64_t load_le(std::span<const unsigned char> b, std::size_t offset, std::size_t width)
{
    detail::check(b.size(), offset, width);
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;)
        v = v << 8 | b[offset + i];
    return v;
}

// The `width` bytes (at most 8) at `offset` as an unsigned big-endian number.
inline std::uint64_t load_be(std::span<const unsigned char> b, std::size_t offset, std::size_t width)
{
    detail::check(b.size(), offset, width);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; i++)
        v = v << 8 | b[offset + i];
    return v;
}

// Writes the low `width` bytes (at most 8) of `v` at `offset`, least
// significant first.
inline void store_le(std::span<unsigned char> b, std::size_t offset, std::size_t width, std::uint64_t v)
{
    detail::check(b.size(), offset, width);
    for (std::size_t i = 0; i < width; i++, v >>= 8)
        b[offset + i] = static_cast<unsigned char>(v & 0xFF);
}

// Writes the low `width` bytes (at most 8) of `v` at `offset`, most
// significant first.
inline void store_be(std::span<unsigned char> b, std::size_t offset, std::size_t width, std::uint64_t v)
{
    detail::check(b.size(), offset, width);
    for (std::size_t i = width; i-- > 0; v >>= 8)
        b[offset + i] = static_cast<unsigned char>(v & 0xFF);
}

inline std::uint16_t load_le16(std::span<const unsigned char> b, std::size_t offset)
{
    return static_cast<std::uint16_t>(load_le(b, offset, 2));
}
inline std::uint32_t load_le32(std::span<const unsigned char> b, std::size_t offset)
{
    return static_cast<std::uint32_t>(load_le(b, offset, 4));
}
inline std::uint64_t load_le64(std::span<const unsigned char> b, std::size_t offset) { return load_le(b, offset, 8); }

inline std::uint16_t load_be16(std::span<const unsigned char> b, std::size_t offset)
{
    return static_cast<std::uint16_t>(load_be(b, offset, 2));
}
inline std::uint32_t load_be32(std::span<const unsigned char> b, std::size_t offset)
{
    return static_cast<std::uint32_t>(load_be(b, offset, 4));
}
inline std::uint64_t load_be64(std::span<const unsigned char> b, std::size_t offset) { return load_be(b, offset, 8); }

inline void store_le16(std::span<unsigned char> b, std::size_t offset, std::uint16_t v) { store_le(b, offset, 2, v); }
inline void store_le32(std::span<unsigned char> b, std::size_t offset, std::uint32_t v) { store_le(b, offset, 4, v); }
inline void store_le64(std::span<unsigned char> b, std::size_t offset, std::uint64_t v) { store_le(b, offset, 8, v); }

inline void store_be16(std::span<unsigned char> b, std::size_t offset, std::uint16_t v) { store_be(b, offset, 2, v); }
inline void store_be32(std::span<unsigned char> b, std::size_t offset, std::uint32_t v) { store_be(b, offset, 4, v); }
inline void store_be64(std::span<unsigned char> b, std::size_t offset, std::uint64_t v) { store_be(b, offset, 8, v); }

}  // namespace bytes
