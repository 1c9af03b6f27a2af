/*
 * Checks the FIT framing rules of decode with handmade files: each refusal must carry its own
 * error kind, message, byte offset and expected and actual values, and each accepted form must
 * still yield the same records. FitWriter builds most inputs and FitFileOptions alters the header
 * size, header checksum and file checksum. Other cases cover the checksum rules, bytes after the
 * file checksum, compressed timestamps and the local message type rules.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/fit/decode.h"
#include "tests/core/fit/fit_test_util.h"

namespace vtc::test {
namespace {

using fit::FITErrorKind;
using Bytes = std::vector<std::uint8_t>;

// One refused input: what decode_error must return for the given bytes under the given limits.
struct FramingFailure {
    const char* name;
    Bytes bytes;
    fit::DecodeLimits limits;
    FITErrorKind kind;
    std::string message;
    std::uint64_t offset;
    std::uint64_t expected;
    std::uint64_t actual;
};

// Builds writer options for a header size, a header checksum form and whether the file checksum is
// corrupted.
FitFileOptions options(std::uint8_t header_size, FitHeaderCrc header_crc = FitHeaderCrc::right,
                       bool wrong_file_crc = false) {
    FitFileOptions result;
    result.header_size = header_size;
    result.header_crc = header_crc;
    result.wrong_file_crc = wrong_file_crc;
    return result;
}

// Uses at() so a position past the end throws instead of writing out of range.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// A zeroed buffer with only the header size byte and the ".FIT" signature set, enough to reach the
// header length check.
Bytes header_of_size(std::uint8_t header_size, std::size_t total) {
    Bytes bytes(total, 0);
    bytes[0] = header_size;
    bytes[8] = '.';
    bytes[9] = 'F';
    bytes[10] = 'I';
    bytes[11] = 'T';
    return bytes;
}

std::vector<FramingFailure> framing_failures() {
    const Bytes good = simple_activity().finish();
    fit::DecodeLimits small_limit;
    small_limit.max_file_bytes = 20;
    fit::DecodeLimits one_message;
    one_message.max_messages = 1;
    // Holds one definition and one data message; it serves both the 16-byte header case and, as
    // two messages, the one-message limit.
    FitWriter sixteen;
    sixteen.define(0, 20, {{3, fit_type::uint8}}).message(0, {1});
    const Bytes header16 = sixteen.finish(options(16, FitHeaderCrc::wrong));
    const Bytes wrong_file = simple_activity().finish(options(14, FitHeaderCrc::right, true));

    FitWriter undefined;
    undefined.define(0, 20, {{3, fit_type::uint8}}).raw({0x05, 0x01});
    FitWriter short_field;
    short_field.define(0, 20, {{253, fit_type::uint32}}).raw({0x00, 0x01, 0x02});
    FitWriter short_definition;
    short_definition.raw({0x40, 0x00, 0x00, 0x14, 0x00, 0x02, 0x03, 0x01, 0x02, 0xFD});
    FitWriter overflow;
    overflow.define(0, 20, {{253, fit_type::uint32z}}).message(0, {0xFFFFFFFFu});
    overflow.compressed_message(0, 0, {0xFFFFFFFFu});
    FitWriter heart_rate_300;
    heart_rate_300.define(0, 20, {{253, fit_type::uint32}, {3, fit_type::uint16}})
        .message(0, {1000, 300});

    // Worked offsets: the smallest valid file is a 12-byte header plus a 2-byte checksum, hence 14
    // expected for 13 bytes; a 200-byte header needs 202 with its checksum but only 100 exist. A
    // one-field definition takes 9 bytes (1 header, 5 fixed, 3 for the field), so the second
    // message starts at 14 + 9. The field past the data area fails at 14 + 10, where its 4-byte
    // timestamp should start; the definition past the data area fails at 14 + 9, where its second
    // field is cut short. The two-field definition takes 12 bytes, so heart rate 300 sits at 14 +
    // 12 + 5.
    return {
        {"OverSizeLimit", Bytes(21, 0x55), small_limit, FITErrorKind::file_too_large,
         "FIT file exceeds the configured size limit.", 0, 20, 21},
        {"TooSmall",
         Bytes(good.begin(), good.begin() + 13),
         {},
         FITErrorKind::file_too_small,
         "FIT file is too small.",
         0,
         14,
         13},
        {"HeaderSize11",
         with_byte(good, 0, 11),
         {},
         FITErrorKind::header_size,
         "FIT header size is unsupported.",
         0,
         12,
         11},
        {"HeaderPastInput",
         header_of_size(200, 100),
         {},
         FITErrorKind::truncated,
         "FIT header is truncated.",
         0,
         202,
         100},
        {"Signature",
         with_byte(good, 9, 'f'),
         {},
         FITErrorKind::signature,
         "FIT signature is invalid.",
         0,
         0,
         0},
        {"DataPastInput",
         Bytes(good.begin(), good.end() - 1),
         {},
         FITErrorKind::truncated,
         "FIT data is truncated.",
         14,
         good.size(),
         good.size() - 1},
        // The common 14-byte header, no data: its checksum over bytes 0 to 11 is 0x6F45, not the
        // stored 0x1234; it is refused before the (also wrong) file checksum is looked at.
        {"HeaderChecksum14",
         Bytes{0x0e, 0x10, 0x34, 0x08, 0x00, 0x00, 0x00, 0x00, 0x2e, 0x46, 0x49, 0x54, 0x34, 0x12,
               0x00, 0x00},
         {},
         FITErrorKind::header_checksum,
         "FIT header checksum is invalid.",
         12,
         0x1234,
         0x6f45},
        {"HeaderChecksum16",
         header16,
         {},
         FITErrorKind::header_checksum,
         "FIT header checksum is invalid.",
         14,
         static_cast<std::uint64_t>(header16[14] | (header16[15] << 8)),
         fit_crc16(header16.data(), 14)},
        {"FileChecksum",
         wrong_file,
         {},
         FITErrorKind::file_checksum,
         "FIT file checksum is invalid.",
         wrong_file.size() - 2,
         static_cast<std::uint64_t>(wrong_file[wrong_file.size() - 2] |
                                    (wrong_file[wrong_file.size() - 1] << 8)),
         fit_crc16(wrong_file.data(), wrong_file.size() - 2)},
        {"MessageLimit", sixteen.finish(), one_message, FITErrorKind::message_limit,
         "FIT message count exceeds the configured limit.", 14 + 9, 1, 2},
        {"MissingDefinition",
         undefined.finish(),
         {},
         FITErrorKind::missing_definition,
         "FIT data message has no definition.",
         14 + 9,
         0,
         5},
        {"FieldPastDataArea",
         short_field.finish(),
         {},
         FITErrorKind::malformed,
         "Malformed FIT record.",
         14 + 10,
         0,
         0},
        {"DefinitionPastDataArea",
         short_definition.finish(),
         {},
         FITErrorKind::malformed,
         "Malformed FIT record.",
         14 + 9,
         0,
         0},
        {"CompressedTimestampOverflow",
         overflow.finish(),
         {},
         FITErrorKind::malformed,
         "Malformed FIT record.",
         14 + 9 + 5,
         0,
         0},
        {"HeartRateOutOfRange",
         heart_rate_300.finish(),
         {},
         FITErrorKind::malformed,
         "Malformed FIT record.",
         14 + 12 + 5,
         0,
         0},
        {"NoRecords",
         Bytes{0x0c, 0x10, 0x34, 0x08, 0x00, 0x00, 0x00, 0x00, 0x2e, 0x46, 0x49, 0x54, 0xbc, 0xa8},
         {},
         FITErrorKind::no_records,
         "FIT contains no record messages.",
         0,
         0,
         0},
    };
}

TEST(FitFraming, FailuresReportKindOffsetAndValues) {
    for (const FramingFailure& c : framing_failures()) {
        SCOPED_TRACE(c.name);
        const std::optional<fit::FITError> error = decode_error(c.bytes, c.limits);
        ASSERT_TRUE(error.has_value());
        // Prints the kind's name on failure so the mismatch is readable.
        EXPECT_EQ(error->kind, c.kind) << fit::to_string(error->kind);
        EXPECT_EQ(std::string(error->what()), c.message);
        EXPECT_EQ(error->offset, c.offset);
        EXPECT_EQ(error->expected, c.expected);
        EXPECT_EQ(error->actual, c.actual);
    }
}

TEST(FitFraming, EveryErrorKindHasItsOwnName) {
    std::set<std::string> names;
    // Walks every value up to no_records; thirteen distinct names with no "unknown" means each
    // kind has its own name, and the first value past the range falls back to "unknown".
    for (std::int32_t value = 0; value <= static_cast<std::int32_t>(FITErrorKind::no_records);
         ++value) {
        names.insert(fit::to_string(static_cast<FITErrorKind>(value)));
    }
    EXPECT_EQ(names.size(), 13u);
    EXPECT_EQ(names.count("unknown"), 0u);
    EXPECT_STREQ(fit::to_string(FITErrorKind::missing_definition), "missing_definition");
    EXPECT_STREQ(fit::to_string(static_cast<FITErrorKind>(13)), "unknown");
}

TEST(FitFraming, NullStorageWithASizeIsRefused) {
    try {
        // A null pointer with a nonzero size is refused with its own message before any framing
        // check runs.
        fit::decode({}, fit::ByteSpan{nullptr, 5});
        FAIL() << "expected an error";
    } catch (const fit::FITError& error) {
        EXPECT_EQ(error.kind, FITErrorKind::malformed);
        EXPECT_STREQ(error.what(), "FIT byte storage is unavailable.");
        EXPECT_EQ(error.offset, 0u);
    }
}

TEST(FitFraming, WriterMakesTheSmallestFile) {
    const Bytes expected{0x0c, 0x10, 0x34, 0x08, 0x00, 0x00, 0x00,
                         0x00, 0x2e, 0x46, 0x49, 0x54, 0xbc, 0xa8};
    // A 12-byte header with no data, so the file is just the header and its 2-byte file checksum.
    FitFileOptions smallest = options(12);
    smallest.protocol_version = 0x10;
    smallest.profile_version = 0x0834;
    EXPECT_EQ(FitWriter().finish(smallest), expected);
}

TEST(FitFraming, AcceptsEveryHeaderSizeAndChecksumForm) {
    struct Case {
        FitFileOptions options;
        fit::DecodeLimits limits;
    };
    fit::DecodeLimits no_crc;
    no_crc.verify_crc = false;
    // Header sizes 12, 13, 14, 16 and 255 all decode, as do a wrong checksum in a 13-byte header
    // and a zero header checksum in a 14-byte header. Wrong header and file checksums pass only
    // when verify_crc is off.
    const Case cases[] = {
        {options(12), {}},
        {options(13), {}},
        {options(13, FitHeaderCrc::wrong), {}},
        {options(14, FitHeaderCrc::zero), {}},
        {options(16), {}},
        {options(255), {}},
        {options(14, FitHeaderCrc::wrong, true), no_crc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.options.header_size));
        const fit::Activity activity = decode_bytes(simple_activity(2).finish(c.options), c.limits);
        ASSERT_EQ(activity.records.size(), 2u);
        EXPECT_EQ(activity.records[1].heart_rate, 121u);
        EXPECT_EQ(activity.records[1].timestamp, 1001u);
    }
}

TEST(FitFraming, StoredFileChecksumZeroIsCompared) {
    Bytes bytes = simple_activity().finish();
    // Makes sure the real checksum is not 0, so a stored 0 must be a mismatch: unlike the header,
    // a zero file checksum is compared, not skipped.
    ASSERT_NE(fit_crc16(bytes.data(), bytes.size() - 2), 0);
    bytes[bytes.size() - 2] = 0;
    bytes[bytes.size() - 1] = 0;
    const auto error = decode_error(bytes);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, FITErrorKind::file_checksum);
    EXPECT_EQ(error->expected, 0u);
}

TEST(FitFraming, BytesAfterTheFileChecksumAreIgnored) {
    Bytes bytes = simple_activity().finish();
    const Bytes second = simple_activity(3).finish();
    // Decoding stops at the first file's checksum, so the appended second file and stray byte add
    // no records.
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.push_back(0xAB);
    EXPECT_EQ(decode_bytes(bytes).records.size(), 1u);
}

TEST(FitFraming, CompressedTimestampsFollowTheLastTimestamp) {
    FitWriter writer;
    writer.define(3, 20, {{3, fit_type::uint8}});
    writer.compressed_message(3, 5, {100}); // before any timestamp: none
    writer.define(0, 20, {{253, fit_type::uint32}, {3, fit_type::uint8}});
    writer.message(0, {30, 101});
    writer.compressed_message(3, 2, {102}); // 30 -> 34
    writer.compressed_message(3, 1, {103}); // rolls over: 34 -> 65
    writer.compressed_message(3, 1, {104}); // same offset again: 65 stays
    const fit::Activity activity = decode_bytes(writer.finish());
    ASSERT_EQ(activity.records.size(), 5u);
    EXPECT_FALSE(activity.records[0].timestamp.has_value());
    EXPECT_EQ(activity.records[0].heart_rate, 100u);
    EXPECT_EQ(activity.records[2].timestamp, 34u);
    EXPECT_EQ(activity.records[3].timestamp, 65u);
    EXPECT_EQ(activity.records[4].timestamp, 65u);
}

TEST(FitFraming, NextCompressedTimestamp) {
    EXPECT_FALSE(fit::next_compressed_timestamp(std::nullopt, 3, 0).has_value());
    // The offset replaces the low five bits of the last timestamp: 30 with offset 2 wraps, since 2
    // < 30, giving 0 + 32 + 2 = 34; offset 30 keeps 30. 0xFFFFFFC5 has low bits 5, so offset 0
    // wraps to 0xFFFFFFC0 + 32 = 0xFFFFFFE0.
    EXPECT_EQ(fit::next_compressed_timestamp(30u, 2, 0), 34u);
    EXPECT_EQ(fit::next_compressed_timestamp(30u, 30, 0), 30u);
    EXPECT_EQ(fit::next_compressed_timestamp(0xFFFFFFC5u, 0, 0), 0xFFFFFFE0u);
    try {
        // From 0xFFFFFFFF a wrap would pass 32 bits, so it throws malformed at the given position
        // 77 instead.
        fit::next_compressed_timestamp(0xFFFFFFFFu, 0, 77);
        FAIL() << "expected an error";
    } catch (const fit::FITError& error) {
        EXPECT_EQ(error.kind, FITErrorKind::malformed);
        EXPECT_EQ(error.offset, 77u);
    }
}

TEST(FitFraming, LocalTypesRedefinitionsByteOrderAndIgnoredHeaderBits) {
    FitWriter writer;
    // Defines all sixteen local types, and the message on local 15 uses the last of them.
    for (std::uint8_t local = 0; local < 16; ++local) {
        writer.define(local, 20, {{3, fit_type::uint8}});
    }
    writer.message(15, {150});
    // Redefine local 15 as big-endian with a 16-bit power and a 32-bit timestamp.
    writer.define(15, 20, {{253, fit_type::uint32}, {7, fit_type::uint16}}, {}, true);
    writer.message(15, {0x01020304, 0x0102});
    // Bits 4 of a definition header and 4..5 of a data header do not change the local type.
    writer.raw({0x40 | 0x10 | 0x02, 0, 0, 20, 0, 1, 4, 1, fit_type::uint8});
    writer.raw({0x30 | 0x02, 90});
    const fit::Activity activity = decode_bytes(writer.finish());
    ASSERT_EQ(activity.records.size(), 3u);
    EXPECT_EQ(activity.records[0].heart_rate, 150u);
    EXPECT_EQ(activity.records[1].timestamp, 0x01020304u);
    EXPECT_EQ(activity.records[1].power, 0x0102u);
    EXPECT_EQ(activity.records[2].cadence, 90u);
}

} // namespace
} // namespace vtc::test
