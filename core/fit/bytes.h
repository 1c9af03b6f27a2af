#pragma once

#include <cstdint>
#include <limits>

#include "core/fit/error.h"

namespace vtc::fit {

// A borrowed view of input bytes; the caller owns the storage and keeps it alive.
// `data` may be null only when `size` is 0.
struct ByteSpan {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

// Bounded forward reader over the input. Every read checks the bytes left before `end`
// and throws malformed_record at the position as it was before the read.
// Invariant: position <= end <= size.
struct ByteCursor {
    static constexpr std::uint64_t to_size = std::numeric_limits<std::uint64_t>::max();

    // `end_offset` of all ones means `input_size`. Throws a malformed error at `start` when the
    // data is null with a non-zero size, or when start <= end <= size does not hold.
    ByteCursor(const std::uint8_t* input, std::uint64_t input_size, std::uint64_t start,
               std::uint64_t end_offset = to_size);

    ByteSpan take(std::uint64_t n);
    std::uint8_t read_u8();
    std::uint16_t read_u16(bool big_endian);
    std::uint32_t read_u32(bool big_endian);
    std::uint64_t read_u64(bool big_endian);
    // Bytes left before the end; throws when fewer than n.
    std::uint64_t require(std::uint64_t n) const;
    void skip(std::uint64_t n);

    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t position;
    std::uint64_t end;
};

// Assembles up to the first 8 bytes of `bytes` into an unsigned value; empty gives 0.
std::uint64_t read_unsigned(ByteSpan bytes, bool big_endian);

// Unchecked loads, only for ranges already proven to lie inside the input.
inline std::uint16_t load_u16(const std::uint8_t* p, bool big_endian) {
    return big_endian ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                      : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t load_u32(const std::uint8_t* p, bool big_endian) {
    const std::uint32_t b0 = p[0];
    const std::uint32_t b1 = p[1];
    const std::uint32_t b2 = p[2];
    const std::uint32_t b3 = p[3];
    return big_endian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                      : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

inline std::uint64_t load_u64(const std::uint8_t* p, bool big_endian) {
    const std::uint64_t low = load_u32(p + (big_endian ? 4 : 0), big_endian);
    const std::uint64_t high = load_u32(p + (big_endian ? 0 : 4), big_endian);
    return low | (high << 32);
}

// The FIT protocol's CRC-16 (CRC-16/ARC). Null data with a non-zero size gives 0.
std::uint16_t crc16(const std::uint8_t* data, std::uint64_t size);

// ---- inline cursor operations: they run once per field on the decode path ----

[[noreturn]] void throw_malformed(std::uint64_t offset);

inline ByteSpan ByteCursor::take(std::uint64_t n) {
    if (n > end - position)
        throw_malformed(position);
    const ByteSpan span{data != nullptr ? data + position : nullptr, n};
    position += n;
    return span;
}

inline std::uint8_t ByteCursor::read_u8() {
    if (position == end)
        throw_malformed(position);
    return data[position++];
}

inline std::uint16_t ByteCursor::read_u16(bool big_endian) {
    if (end - position < 2)
        throw_malformed(position);
    const std::uint16_t value = load_u16(data + position, big_endian);
    position += 2;
    return value;
}

inline std::uint32_t ByteCursor::read_u32(bool big_endian) {
    if (end - position < 4)
        throw_malformed(position);
    const std::uint32_t value = load_u32(data + position, big_endian);
    position += 4;
    return value;
}

inline std::uint64_t ByteCursor::read_u64(bool big_endian) {
    if (end - position < 8)
        throw_malformed(position);
    const std::uint64_t value = read_unsigned(ByteSpan{data + position, 8}, big_endian);
    position += 8;
    return value;
}

inline std::uint64_t ByteCursor::require(std::uint64_t n) const {
    if (n > end - position)
        throw_malformed(position);
    return end - position;
}

inline void ByteCursor::skip(std::uint64_t n) {
    if (n > end - position)
        throw_malformed(position);
    position += n;
}

} // namespace vtc::fit
