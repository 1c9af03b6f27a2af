#include "core/fit/bytes.h"

#include <array>
#include <cstddef>

namespace vtc::fit {

void throw_malformed(std::uint64_t offset) {
    throw malformed_record(offset);
}

ByteCursor::ByteCursor(const std::uint8_t* input, std::uint64_t input_size, std::uint64_t start,
                       std::uint64_t end_offset)
    : data(input), size(input_size), position(start),
      end(end_offset == to_size ? input_size : end_offset) {
    if ((data == nullptr && size != 0) || position > end || end > size)
        throw_malformed(start);
}

std::uint64_t read_unsigned(ByteSpan bytes, bool big_endian) {
    const std::uint64_t n = bytes.size < 8 ? bytes.size : 8;
    std::uint64_t value = 0;
    if (big_endian) {
        for (std::uint64_t i = 0; i < n; ++i)
            value = (value << 8) | bytes.data[i];
    } else {
        for (std::uint64_t i = n; i > 0; --i)
            value = (value << 8) | bytes.data[i - 1];
    }
    return value;
}

namespace {

// The FIT SDK's nibble table: each byte is folded in low nibble first.
constexpr std::array<std::uint16_t, 16> nibble_table = {
    0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00, 0x2800, 0xE401,
    0xA001, 0x6C00, 0x7800, 0xB401, 0x5000, 0x9C01, 0x8801, 0x4400};

constexpr std::uint16_t nibble_update(std::uint16_t crc, std::uint8_t byte) {
    std::uint16_t tmp = nibble_table[crc & 0xF];
    crc = static_cast<std::uint16_t>(((crc >> 4) & 0x0FFF) ^ tmp ^ nibble_table[byte & 0xF]);
    tmp = nibble_table[crc & 0xF];
    return static_cast<std::uint16_t>(((crc >> 4) & 0x0FFF) ^ tmp ^
                                      nibble_table[(byte >> 4) & 0xF]);
}

// Two nibble steps fold into one byte step of the same CRC; the byte table is built from the
// nibble table so both give the same value, at several times the speed.
constexpr std::array<std::uint16_t, 256> make_byte_table() {
    std::array<std::uint16_t, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = nibble_update(0, static_cast<std::uint8_t>(i));
    }
    return table;
}

// Slicing by sixteen: table k advances a byte that has k more bytes after it in the same step,
// so sixteen bytes fold in with sixteen independent lookups.
using SliceTables = std::array<std::array<std::uint16_t, 256>, 16>;

constexpr SliceTables make_slice_tables() {
    SliceTables t{};
    t[0] = make_byte_table();
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
        }
    }
    return t;
}

constexpr SliceTables slice_tables = make_slice_tables();

} // namespace

std::uint16_t crc16(const std::uint8_t* data, std::uint64_t size) {
    if (data == nullptr) {
        return 0;
    }
    const SliceTables& t = slice_tables;
    std::uint16_t crc = 0;
    std::uint64_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const std::uint64_t w = load_u64(data + i, false) ^ crc;
        const std::uint64_t v = load_u64(data + i + 8, false);
        crc = static_cast<std::uint16_t>(
            t[15][w & 0xFF] ^ t[14][(w >> 8) & 0xFF] ^ t[13][(w >> 16) & 0xFF] ^
            t[12][(w >> 24) & 0xFF] ^ t[11][(w >> 32) & 0xFF] ^ t[10][(w >> 40) & 0xFF] ^
            t[9][(w >> 48) & 0xFF] ^ t[8][w >> 56] ^ t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^
            t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^
            t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56]);
    }
    for (; i < size; ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF]);
    }
    return crc;
}

} // namespace vtc::fit
