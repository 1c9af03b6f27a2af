/*
 * Decodes single FIT base-type values. A width table indexed by base type number gives each type's
 * size, and is_invalid_value compares an unsigned raw load with the type's invalid marker.
 * read_number loads the first element by width and byte order, rejects the marker, then reads the
 * bits as signed, float or unsigned by type. The table, the marker switch and the conversion
 * switch must agree on type numbers, since read_number uses all three.
 */
#include "core/fit_base_types.h"

#include <array>
#include <bit>
#include <cmath>

namespace vtc::fit {
namespace {

// Indexed by base type number 0..16. Entry 7 is 0, so a string has no fixed width; base_type_size
// and read_number both read this table.
constexpr std::array<std::uint8_t, 17> widths = {1, 1, 1, 2, 2, 4, 4, 0, 4, 8, 1, 2, 4, 1, 8, 8, 8};

// From 8 bytes up, a shift by width*8 would be 64 bits or more, which is undefined for uint64_t,
// so the full mask is returned instead. Example: width 3 gives (1 << 24) - 1 = 0xFFFFFF.
std::uint64_t all_ones(std::uint64_t width) {
    return width >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (width * 8)) - 1;
}

} // namespace

std::uint8_t base_type_size(std::uint8_t base_type_number) {
    // Numbers past the table give 0 instead of reading beyond it.
    return base_type_number < widths.size() ? widths[base_type_number] : 0;
}

bool is_invalid_value(std::uint64_t raw, std::uint8_t base_type_number, std::uint64_t width) {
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
        // For these type numbers the marker is an all-zero value, not all ones.
        return raw == 0;
    case 13:
        // Type 13 has no marker; every raw value passes.
        return false;
    case 14:
        return raw == 0x7FFFFFFFFFFFFFFF;
    default:
        // Reached by type 7 and by numbers above 16, where only the width decides the mask.
        return raw == all_ones(width);
    }
}

std::optional<double> read_number(ByteSpan field, std::uint8_t base_type, bool big_endian) {
    // Masking the low five bits accepts the whole base type byte as well as the bare number: 0x84
    // gives 4.
    const std::uint8_t n = base_type & 0x1F;
    if (n > 16 || n == 7)
        return std::nullopt;
    const std::uint8_t w = widths[n];
    // Only the first w bytes are used, so any further array elements are ignored.
    if (field.size < w)
        return std::nullopt;
    std::uint64_t raw = 0;
    switch (w) {
    case 1:
        raw = field.data[0];
        break;
    case 2:
        raw = load_u16(field.data, big_endian);
        break;
    case 4:
        raw = load_u32(field.data, big_endian);
        break;
    default:
        // Width 8 reaches this branch, with the span cut to exactly 8 bytes.
        raw = read_unsigned(ByteSpan{field.data, w}, big_endian);
        break;
    }
    // The marker check runs on the unsigned bits before any sign or float reading, so signed 0x7F
    // is rejected although it would read as 127.
    if (is_invalid_value(raw, n, w))
        return std::nullopt;
    switch (n) {
    case 1:
        // Narrowing to the signed type of the same width sign-extends: raw 0xFE becomes -2.
        return static_cast<double>(static_cast<std::int8_t>(raw));
    case 3:
        return static_cast<double>(static_cast<std::int16_t>(raw));
    case 5:
        return static_cast<double>(static_cast<std::int32_t>(raw));
    case 14:
        return static_cast<double>(static_cast<std::int64_t>(raw));
    case 8: {
        // NaN and infinity are treated like the marker and give no value.
        const double value = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
        if (!std::isfinite(value))
            return std::nullopt;
        return value;
    }
    case 9: {
        const double value = std::bit_cast<double>(raw);
        if (!std::isfinite(value))
            return std::nullopt;
        return value;
    }
    default:
        // Unsigned types and type 13 convert directly; a 64-bit value above 2^53 loses precision
        // as a double.
        return static_cast<double>(raw);
    }
}

} // namespace vtc::fit
