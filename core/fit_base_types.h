#pragma once

#include <cstdint>
#include <optional>

#include "core/fit_bytes.h"

namespace vtc::fit {

// Width in bytes of a FIT base type number (the low five bits of the base type byte);
// 0 for the string type (7) and for every number above 16.
std::uint8_t base_type_size(std::uint8_t base_type_number);

// True when `raw` is the invalid marker of the base type number. For the string type and
// unknown numbers the marker is all ones of `width` bytes (all 64 bits from 8 bytes up).
bool is_invalid_value(std::uint64_t raw, std::uint8_t base_type_number, std::uint64_t width);

// The first element of a field as a number. Accepts the base type byte or the bare number.
// Absent for strings, unknown types, fields shorter than the type, the invalid marker and
// non-finite floats. Bytes after the first element are ignored.
std::optional<double> read_number(ByteSpan field, std::uint8_t base_type, bool big_endian);

} // namespace vtc::fit
