// Binary records described by one table of fields each. A record is a
// struct with a `size` (its bytes) and a static `fields()` that lists every
// named field once: its name, its offset and width in bytes, and the member
// that holds it. Encoding and decoding both walk that table, so an offset is
// written in one place only. Numbers are little-endian; a member is an
// unsigned integer as wide as its field, an array of bytes as long as it, or
// another record whose fields then lie at the field's offset. Every byte no
// field names goes out as 0 and is ignored coming in.
//
//     struct Pair {
//         static constexpr std::size_t size = 8;
//         std::uint16_t tag = 0;
//         std::uint32_t value = 0;
//         static constexpr auto fields()
//         {
//             return std::tuple{mpi::field("tag", 0, 2, &Pair::tag), mpi::field("value", 4, 4, &Pair::value)};
//         }
//     };
//     mpi::frame<Pair> b = mpi::encode(Pair{7, 9});
//     Pair p = mpi::decode<Pair>(b);
//
// A table whose fields overlap or leave the record does not compile (the
// first encode or decode of the record checks it), nor one whose width
// differs from its member's. A field outside the buffer handed to
// `encode_into` or `decode` throws std::out_of_range, as bytes.h does.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bytes.h"

namespace mpi {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// One field of record R held in a member of type T.
template <class R, class T>
struct field_t {
    using member_type = T;
    std::string_view name;
    std::size_t offset = 0;
    std::size_t width = 0;
    T R::*member = nullptr;
};

namespace detail {

template <class T>
struct is_byte_array : std::false_type {};
template <std::size_t N>
struct is_byte_array<std::array<u8, N>> : std::true_type {};

template <class T>
concept number = std::is_unsigned_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8;

template <class T>
concept record = requires {
    { T::size } -> std::convertible_to<std::size_t>;
    T::fields();
};

template <class T>
constexpr std::size_t width_of()
{
    if constexpr (number<T>)
        return sizeof(T);
    else if constexpr (is_byte_array<T>::value)
        return std::tuple_size_v<T>;
    else {
        static_assert(record<T>, "a field holds an unsigned number, an array of bytes or a record");
        return T::size;
    }
}

}  // namespace detail

// A field of the table; its width must be its member's.
template <class R, class T>
consteval field_t<R, T> field(std::string_view name, std::size_t offset, std::size_t width, T R::*member)
{
    if (width != detail::width_of<T>())
        throw "the width of a field differs from the width of its member";
    return {name, offset, width, member};
}

// The bytes of a whole record.
template <class R>
using frame = std::array<u8, R::size>;

// Where one named field lies, counted from the start of the outermost record.
struct extent {
    std::string_view name;
    std::size_t offset = 0;
    std::size_t width = 0;
};

namespace detail {

template <class R>
constexpr std::size_t leaf_count()
{
    return std::apply(
        [](const auto&... f) {
            return (std::size_t{0} + ... + [] <class F>(const F&) {
                using T = typename F::member_type;
                if constexpr (record<T>)
                    return leaf_count<T>();
                else
                    return std::size_t{1};
            }(f));
        },
        R::fields());
}

template <class R, std::size_t N>
constexpr void collect(std::size_t base, std::array<extent, N>& out, std::size_t& n)
{
    std::apply(
        [&](const auto&... f) {
            (
                [&]<class F>(const F& x) {
                    using T = typename F::member_type;
                    if constexpr (record<T>)
                        collect<T>(base + x.offset, out, n);
                    else
                        out[n++] = {x.name, base + x.offset, x.width};
                }(f),
                ...);
        },
        R::fields());
}

inline void check(std::size_t size, std::size_t offset, std::size_t width)
{
    if (offset > size || size - offset < width)
        throw std::out_of_range("record field outside the buffer");
}

// A record's table, made once: encoding and decoding read their offsets
// and widths as constants.
template <class R>
inline constexpr auto table_of = R::fields();

}  // namespace detail

// Every named field of R (the fields of nested records in their place), in
// table order.
template <class R>
constexpr std::array<extent, detail::leaf_count<R>()> extents()
{
    std::array<extent, detail::leaf_count<R>()> out{};
    std::size_t n = 0;
    detail::collect<R>(0, out, n);
    return out;
}

// True when every field of R lies inside the record, and inside the part
// that is sent for a request with a `sent` size, and no two fields share a
// byte.
template <class R>
constexpr bool well_formed()
{
    std::size_t limit = R::size;
    if constexpr (requires { R::sent; })
        limit = std::min<std::size_t>(limit, R::sent);
    auto all = extents<R>();
    for (std::size_t i = 0; i < all.size(); i++) {
        if (all[i].width == 0 || all[i].offset > limit || limit - all[i].offset < all[i].width)
            return false;
        for (std::size_t j = 0; j < i; j++)
            if (all[i].offset < all[j].offset + all[j].width && all[j].offset < all[i].offset + all[i].width)
                return false;
    }
    return true;
}

namespace detail {

// Field I of R's table, its offset and width constants of the code.
template <class R, std::size_t I>
inline void put_field(const R& r, std::span<u8> out);

template <class R>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cv_t<decltype(table_of<R>)>>;

}  // namespace detail

// Writes the fields of `r` into `out` (record offsets from out[0]); the
// bytes no field names are left as they are.
template <class R>
void encode_into(const R& r, std::span<u8> out)
{
    static_assert(well_formed<R>(), "the fields of a record overlap or leave it");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (detail::put_field<R, I>(r, out), ...);
    }(std::make_index_sequence<detail::field_count<R>>{});
}

// The record as it goes out: its fields, every other byte 0.
template <class R>
frame<R> encode(const R& r)
{
    frame<R> b{};
    encode_into(r, b);
    return b;
}

namespace detail {

template <class R, std::size_t I>
inline void put_field(const R& r, std::span<u8> out)
{
    constexpr auto x = std::get<I>(table_of<R>);
    using T = typename decltype(x)::member_type;
    const T& v = r.*(x.member);
    check(out.size(), x.offset, x.width);
    if constexpr (number<T>)
        bytes::store_le(out, x.offset, x.width, v);
    else if constexpr (is_byte_array<T>::value)
        std::copy(v.begin(), v.end(), out.begin() + std::ptrdiff_t(x.offset));
    else
        encode_into(v, out.subspan(x.offset, x.width));
}

template <class R, std::size_t I>
inline void take_field(R& r, std::span<const u8> in);

}  // namespace detail

// The record read from `in` (record offsets from in[0]); `in` may be shorter
// than the record as long as it holds every field.
template <class R>
R decode(std::span<const u8> in)
{
    static_assert(well_formed<R>(), "the fields of a record overlap or leave it");
    R r{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (detail::take_field<R, I>(r, in), ...);
    }(std::make_index_sequence<detail::field_count<R>>{});
    return r;
}

namespace detail {

template <class R, std::size_t I>
inline void take_field(R& r, std::span<const u8> in)
{
    constexpr auto x = std::get<I>(table_of<R>);
    using T = typename decltype(x)::member_type;
    T& v = r.*(x.member);
    check(in.size(), x.offset, x.width);
    if constexpr (number<T>)
        v = static_cast<T>(bytes::load_le(in, x.offset, x.width));
    else if constexpr (is_byte_array<T>::value)
        std::copy_n(in.begin() + std::ptrdiff_t(x.offset), v.size(), v.begin());
    else
        v = decode<T>(in.subspan(x.offset, x.width));
}

}  // namespace detail

}  // namespace mpi
