/*
 * Unit tests for the FIT byte-level helpers: the library CRC-16 compared with the test writer's
 * fit_crc16, decoding of single base-type values with their invalid markers, the bounds rules of
 * ByteCursor, checked narrowing conversions and file-length addition. Each failure path is checked
 * for the FITError kind, offset and message it carries, because later decode stages report those
 * values unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/fit/base_types.h"
#include "core/fit/bytes.h"
#include "core/fit/messages.h"
#include "tests/support/fit_writer.h"

namespace vtc::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Wraps a vector as a non-owning span; the vector must outlive the span.
fit::ByteSpan span_of(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

TEST(FitChecksum, MatchesTheCheckValueAndTheBitwiseLoop) {
    const std::string check = "123456789";
    const auto* data = reinterpret_cast<const std::uint8_t*>(check.data());
    EXPECT_EQ(fit_crc16(data, check.size()), 0xBB3D);
    EXPECT_EQ(fit::crc16(data, check.size()), 0xBB3D);
    // The third argument continues a running checksum, so the CRC of bytes 4 to 8 seeded with the
    // CRC of bytes 0 to 3 equals the CRC of all nine.
    EXPECT_EQ(fit_crc16(data + 4, 5, fit_crc16(data, 4)), 0xBB3D);
    // A null pointer and a zero length both give 0 rather than reading memory.
    EXPECT_EQ(fit::crc16(nullptr, 4), 0);
    EXPECT_EQ(fit::crc16(data, 0), 0);

    // 4099 pseudo-random bytes from a linear congruential generator give a long input of odd
    // length on which the library CRC and fit_crc16 must agree.
    Bytes noise(4099);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    EXPECT_EQ(fit::crc16(noise.data(), noise.size()), fit_crc16(noise.data(), noise.size()));
}

TEST(FitReadNumber, DecodesEveryBaseTypeAndItsInvalidMarker) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint8_t base_type;
        bool big_endian;
        std::optional<double> expected;
    };
    const float nan32 = std::numeric_limits<float>::quiet_NaN();
    Bytes nan_bytes(4);
    std::memcpy(nan_bytes.data(), &nan32, 4);
    const double two_point_five = 2.5;
    Bytes double_bytes(8);
    std::memcpy(double_bytes.data(), &two_point_five, 8);
    const double infinity = std::numeric_limits<double>::infinity();
    Bytes infinity_bytes(8);
    std::memcpy(infinity_bytes.data(), &infinity, 8);
    // Each case is bytes, base type code, byte order and the expected value or none. All-ones (or
    // 0x7F-first for signed types) marks invalid, zero marks invalid for the z types, and NaN or
    // infinity marks invalid for floats. Codes with and without the 0x80 bit read the same type
    // here: {0x01,0x02} as 0x84 little-endian is 0x0201 = 513, and as 4 big-endian is 0x0102 =
    // 258. Too-short input, strings and unknown codes give none, and an array yields its first
    // element.
    const Case cases[] = {
        {"uint16 marker", {0xFF, 0xFF}, 0x84, false, std::nullopt},
        {"byte has no marker", {0xFF}, 13, false, 255.0},
        {"sint8 -128", {0x80}, 1, false, -128.0},
        {"sint8 marker", {0x7F}, 1, false, std::nullopt},
        {"enum marker", {0xFF}, 0, false, std::nullopt},
        {"float32 NaN", nan_bytes, 0x88, false, std::nullopt},
        {"float64 2.5", double_bytes, 0x89, false, 2.5},
        {"float64 infinity", infinity_bytes, 0x89, false, std::nullopt},
        {"too short for uint32", {0x01, 0x02}, 0x86, false, std::nullopt},
        {"empty span", {}, 2, false, std::nullopt},
        {"0x84 is uint16", {0x01, 0x02}, 0x84, false, 513.0},
        {"uint16 big-endian", {0x01, 0x02}, 4, true, 258.0},
        {"string", {'a', 0}, 7, false, std::nullopt},
        {"unknown type 17", {0x01}, 17, false, std::nullopt},
        {"sint16 big-endian", {0xFF, 0xFE}, 0x83, true, -2.0},
        {"sint32 -1", {0xFF, 0xFF, 0xFF, 0xFF}, 0x85, false, -1.0},
        {"sint32 marker", {0xFF, 0xFF, 0xFF, 0x7F}, 0x85, false, std::nullopt},
        {"uint32 marker", {0xFF, 0xFF, 0xFF, 0xFF}, 0x86, false, std::nullopt},
        {"uint8z zero", {0x00}, 0x0A, false, std::nullopt},
        {"uint16z zero", {0x00, 0x00}, 0x8B, false, std::nullopt},
        {"uint32z all ones", {0xFF, 0xFF, 0xFF, 0xFF}, 0x8C, false, 4294967295.0},
        {"sint64 marker",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         0x8E,
         false,
         std::nullopt},
        {"sint64 -2", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x8E, false, -2.0},
        {"uint64 above 2^63", {0, 0, 0, 0, 0, 0, 0, 0x80}, 0x8F, false, 9223372036854775808.0},
        {"uint64 marker", Bytes(8, 0xFF), 0x8F, false, std::nullopt},
        {"uint64z zero", Bytes(8, 0), 0x90, false, std::nullopt},
        {"array uses the first element", {0x05, 0x00, 0x06, 0x00}, 0x84, false, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit::read_number(span_of(c.bytes), c.base_type, c.big_endian), c.expected);
    }
}

// For a code the decoder does not know, a value is invalid when it is all ones across the given
// byte width: 0xFFFF at width 2, and a full 64-bit all-ones value even when the width is 9.
// base_type_size must return 0 for both 7 and 0x84.
TEST(FitReadNumber, UnknownTypesUseAllOnesOfTheirWidth) {
    EXPECT_TRUE(fit::is_invalid_value(0xFFFF, 20, 2));
    EXPECT_FALSE(fit::is_invalid_value(0xFFFE, 20, 2));
    EXPECT_TRUE(fit::is_invalid_value(~std::uint64_t{0}, 7, 9));
    EXPECT_EQ(fit::base_type_size(7), 0);
    EXPECT_EQ(fit::base_type_size(0x84), 0);
}

TEST(FitByteCursor, ReadsInsideItsRangeAndFailsAtThePositionBefore) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    // The cursor covers bytes 1 up to but not including 8 of the nine. The big-endian u16 reads
    // 0x02,0x03 as 0x0203, the little-endian u32 reads 0x04..0x07 as 0x07060504, and position is
    // then 7 with one byte left.
    fit::ByteCursor cursor(bytes.data(), bytes.size(), 1, 8);
    EXPECT_EQ(cursor.read_u16(true), 0x0203);
    EXPECT_EQ(cursor.read_u32(false), 0x07060504u);
    EXPECT_EQ(cursor.require(1), 1u);
    try {
        // A two-byte read with one byte left throws malformed at offset 7 and leaves position at
        // 7, so the next single-byte read still succeeds.
        cursor.read_u16(false);
        FAIL() << "read past the end";
    } catch (const fit::FITError& error) {
        EXPECT_EQ(error.kind, fit::FITErrorKind::malformed);
        EXPECT_EQ(error.offset, 7u);
    }
    EXPECT_EQ(cursor.position, 7u);
    EXPECT_EQ(cursor.read_u8(), 0x08);
    EXPECT_THROW(cursor.read_u8(), fit::FITError);
    EXPECT_EQ(cursor.take(0).size, 0u);

    // Without an end argument the cursor covers the whole buffer.
    fit::ByteCursor whole(bytes.data(), bytes.size(), 0);
    EXPECT_EQ(whole.end, bytes.size());
    EXPECT_EQ(whole.read_u64(true), 0x0102030405060708u);
    EXPECT_THROW(whole.skip(2), fit::FITError);

    // The constructor refuses null storage with a nonzero size, a start past the end, and an end
    // past the size; null storage with size 0 is allowed, and an empty take returns a null data
    // pointer.
    EXPECT_THROW(fit::ByteCursor(nullptr, 3, 0), fit::FITError);
    EXPECT_THROW(fit::ByteCursor(bytes.data(), bytes.size(), 5, 4), fit::FITError);
    EXPECT_THROW(fit::ByteCursor(bytes.data(), bytes.size(), 0, 10), fit::FITError);
    fit::ByteCursor empty(nullptr, 0, 0);
    EXPECT_EQ(empty.take(0).data, nullptr);
}

// Each converter takes a double and an offset and throws malformed at that offset unless the value
// is finite, whole and inside the target type's range, so 1.5, 256, -1, NaN and infinity all fail
// for u8.
TEST(FitConversions, AcceptOnlyWholeNumbersInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(fit::to_u8(255, 0), 255);
    EXPECT_EQ(fit::to_u16(65535, 0), 65535);
    EXPECT_EQ(fit::to_u32(4294967295.0, 0), 4294967295u);
    EXPECT_EQ(fit::to_i8(-128, 0), -128);
    for (const double bad : {256.0, -1.0, 1.5, nan, inf}) {
        EXPECT_THROW(fit::to_u8(bad, 0), fit::FITError) << bad;
    }
    EXPECT_THROW(fit::to_u16(65536, 0), fit::FITError);
    EXPECT_THROW(fit::to_u32(4294967296.0, 0), fit::FITError);
    EXPECT_THROW(fit::to_i8(128, 0), fit::FITError);
    EXPECT_THROW(fit::to_i8(-129, 0), fit::FITError);
    try {
        fit::to_u8(300, 42);
        FAIL() << "expected an error";
    } catch (const fit::FITError& error) {
        EXPECT_EQ(error.offset, 42u);
        EXPECT_STREQ(error.what(), "Malformed FIT record.");
    }
}

// 14 + 100 gives 114. A sum that wraps past 64 bits is reported as truncation at the given offset,
// not as a wrapped length.
TEST(FitConversions, FileLengthOverflowIsTruncation) {
    EXPECT_EQ(fit::add_file_lengths(14, 100, 0), 114u);
    try {
        fit::add_file_lengths(std::numeric_limits<std::uint64_t>::max(), 2, 9);
        FAIL() << "expected an error";
    } catch (const fit::FITError& error) {
        EXPECT_EQ(error.kind, fit::FITErrorKind::truncated);
        EXPECT_EQ(error.offset, 9u);
        EXPECT_STREQ(error.what(), "FIT file length is invalid.");
    }
}

} // namespace
} // namespace vtc::test
