#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/fit/bytes.h"

namespace vtc::fit {

// Width in bytes of a FIT base type number (the low five bits of the base type byte);
// 0 for the string type (7) and for every number above 16.
inline std::uint8_t base_type_size(std::uint8_t base_type_number) {
    static constexpr std::uint8_t widths[17] = {1, 1, 1, 2, 2, 4, 4, 0, 4, 8, 1, 2, 4, 1, 8, 8, 8};
    return base_type_number < 17 ? widths[base_type_number] : 0;
}

// True when `raw` is the invalid marker of the base type number. For the string type and
// unknown numbers the marker is all ones of `width` bytes (all 64 bits from 8 bytes up).
inline bool is_invalid_value(std::uint64_t raw, std::uint8_t base_type_number,
                             std::uint64_t width) {
    switch (base_type_number) {
    case 0:
    case 2:
        return raw == 0xFF;
    case 1:
        return raw == 0x7F;
    case 3:
        return raw == 0x7FFF;
    case 4:
        return raw == 0xFFFF;
    case 5:
        return raw == 0x7FFFFFFF;
    case 6:
    case 8:
        return raw == 0xFFFFFFFF;
    case 9:
    case 15:
        return raw == 0xFFFFFFFFFFFFFFFF;
    case 10:
    case 11:
    case 12:
    case 16:
        return raw == 0;
    case 13:
        return false;
    case 14:
        return raw == 0x7FFFFFFFFFFFFFFF;
    default:
        return raw == (width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (width * 8)) - 1);
    }
}

// How the first element of a field is read, by base type and field size: its width, its sign
// and its invalid marker in one. `none` reads nothing (strings, unknown types, short fields).
enum class NumberKind : std::uint8_t {
    none,
    u8,  // enum, uint8: 0xFF is invalid
    s8,  // 0x7F
    u16, // 0xFFFF
    s16, // 0x7FFF
    u32, // 0xFFFFFFFF
    s32, // 0x7FFFFFFF
    u64, // all ones
    s64, // 0x7FFF...
    z8,  // the z types: 0 is invalid
    z16,
    z32,
    z64,
    byte, // never invalid
    f32,  // 0xFFFFFFFF, then non-finite values
    f64,  // all ones, then non-finite values
};

// Accepts the base type byte or the bare number.
inline NumberKind number_kind(std::uint8_t base_type, std::uint64_t field_size) {
    static constexpr NumberKind kinds[17] = {
        NumberKind::u8,  NumberKind::s8,  NumberKind::u8,   NumberKind::s16,  NumberKind::u16,
        NumberKind::s32, NumberKind::u32, NumberKind::none, NumberKind::f32,  NumberKind::f64,
        NumberKind::z8,  NumberKind::z16, NumberKind::z32,  NumberKind::byte, NumberKind::s64,
        NumberKind::u64, NumberKind::z64};
    const std::uint8_t n = base_type & 0x1F;
    if (n > 16 || field_size < base_type_size(n)) {
        return NumberKind::none;
    }
    return kinds[n];
}

// The first element of a field of that kind, whose bytes are known to be there, into `out`;
// false, leaving `out` alone, when it is absent. The record loop reads through this form,
// which keeps the value in a register instead of a returned optional.
inline bool read_number_into(const std::uint8_t* p, NumberKind kind, bool big_endian, double& out) {
    const auto take = [&out](bool valid, double value) {
        if (valid) {
            out = value;
        }
        return valid;
    };
    switch (kind) {
    case NumberKind::none:
        return false;
    case NumberKind::u8:
        return take(p[0] != 0xFF, p[0]);
    case NumberKind::s8:
        return take(p[0] != 0x7F, static_cast<std::int8_t>(p[0]));
    case NumberKind::z8:
        return take(p[0] != 0, p[0]);
    case NumberKind::byte:
        return take(true, p[0]);
    case NumberKind::u16: {
        const std::uint16_t raw = load_u16(p, big_endian);
        return take(raw != 0xFFFF, raw);
    }
    case NumberKind::s16: {
        const std::uint16_t raw = load_u16(p, big_endian);
        return take(raw != 0x7FFF, static_cast<std::int16_t>(raw));
    }
    case NumberKind::z16: {
        const std::uint16_t raw = load_u16(p, big_endian);
        return take(raw != 0, raw);
    }
    case NumberKind::u32: {
        const std::uint32_t raw = load_u32(p, big_endian);
        return take(raw != 0xFFFFFFFF, raw);
    }
    case NumberKind::s32: {
        const std::uint32_t raw = load_u32(p, big_endian);
        return take(raw != 0x7FFFFFFF, static_cast<std::int32_t>(raw));
    }
    case NumberKind::z32: {
        const std::uint32_t raw = load_u32(p, big_endian);
        return take(raw != 0, raw);
    }
    case NumberKind::f32: {
        const std::uint32_t raw = load_u32(p, big_endian);
        const double value = std::bit_cast<float>(raw);
        return take(raw != 0xFFFFFFFF && std::isfinite(value), value);
    }
    case NumberKind::u64: {
        const std::uint64_t raw = load_u64(p, big_endian);
        return take(raw != ~std::uint64_t{0}, static_cast<double>(raw));
    }
    case NumberKind::s64: {
        const std::uint64_t raw = load_u64(p, big_endian);
        return take(raw != 0x7FFFFFFFFFFFFFFF, static_cast<double>(static_cast<std::int64_t>(raw)));
    }
    case NumberKind::z64: {
        const std::uint64_t raw = load_u64(p, big_endian);
        return take(raw != 0, static_cast<double>(raw));
    }
    case NumberKind::f64: {
        const std::uint64_t raw = load_u64(p, big_endian);
        const double value = std::bit_cast<double>(raw);
        return take(raw != ~std::uint64_t{0} && std::isfinite(value), value);
    }
    }
    return false;
}

// The first element of a field of that kind, whose bytes are known to be there.
inline std::optional<double> read_number_of(const std::uint8_t* p, NumberKind kind,
                                            bool big_endian) {
    double value = 0.0;
    return read_number_into(p, kind, big_endian, value) ? std::optional<double>(value)
                                                        : std::nullopt;
}

// The first element of a field as a number. Accepts the base type byte or the bare number.
// Absent for strings, unknown types, fields shorter than the type, the invalid marker and
// non-finite floats. Bytes after the first element are ignored.
inline std::optional<double> read_number(ByteSpan field, std::uint8_t base_type, bool big_endian) {
    return read_number_of(field.data, number_kind(base_type, field.size), big_endian);
}

} // namespace vtc::fit
