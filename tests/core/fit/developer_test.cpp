/*
 * Tests how developer fields on record messages (global 20) become footpod_power, form_power,
 * air_power and leg_spring_stiffness. A field counts only after a developer data id and a field
 * description for its index have been seen, and the normalised description name picks the target.
 * For footpod power the source must match as well, through manufacturer 95 or the known
 * application id, along with any native field given. The helpers write a small file with FitWriter
 * and decode it, so each case runs the whole decoder rather than the matching code alone.
 */
#include <gtest/gtest.h>

#include "core/fit/developer.h"
#include "tests/core/fit/fit_test_util.h"

namespace vtc::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace fit_type;

// A 16-byte application id that the scenarios below treat as a known power source even under
// manufacturer 1.
const Bytes known_application_id{0x18, 0xFB, 0x2C, 0xF0, 0x1A, 0x4B, 0x43, 0x0D,
                                 0xAD, 0x66, 0x98, 0x8C, 0x84, 0x74, 0x21, 0xF4};

TEST(FitDeveloper, NormalisesFieldNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"Power", "power"},
        {"Form Power", "formpower"},
        {"Leg Spring Stiffness", "legspringstiffness"},
        {"Stryd_Power", "strydpower"},
        {"Air-Power (W)\t2", "airpowerw2"},
        {"Kraft\xC3\xA4 X", "kraft\xC3\xA4x"},
    };
    // Normalising lowercases ASCII and drops spaces, underscores, punctuation and tabs while
    // keeping digits and non-ASCII bytes, so "Air-Power (W)\t2" becomes "airpowerw2".
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(fit::normalize_field_name(name), expected);
    }
    const Bytes text{'a', 'b', 0, 'c'};
    // read_string stops at the first NUL, and a span that starts with NUL gives no value at all.
    EXPECT_EQ(fit::read_string({text.data(), text.size()}), "ab");
    EXPECT_FALSE(fit::read_string({text.data() + 2, 2}).has_value());
    // The key packs the developer index above the field number: 1 * 256 + 7 = 263. A missing index
    // gives 0.
    EXPECT_EQ(fit::developer_field_key(1, 7), 263);
    EXPECT_EQ(fit::developer_field_key(std::nullopt, 7), 0);
}

struct Scenario {
    const char* name;
    FitDeveloperDataId source;
    FitFieldDescription description;
    std::uint8_t value_type;
    FitValue value;
    std::optional<std::int32_t> footpod_power;
    std::optional<std::int32_t> form_power;
    std::optional<std::int32_t> air_power;
    std::optional<double> leg_spring_stiffness;
};

// The default field number 3 matches the developer field that record_with_developer_field defines,
// so a description made here applies to that field.
FitFieldDescription describe(std::string name, std::uint8_t base_type,
                             std::optional<std::uint8_t> scale = {},
                             std::optional<std::uint16_t> native_message = {},
                             std::optional<std::uint8_t> native_field = {},
                             std::uint8_t field_number = 3) {
    FitFieldDescription description;
    description.developer_data_index = 0;
    description.field_number = field_number;
    description.base_type = base_type;
    description.name = std::move(name);
    description.scale = scale;
    description.native_message_number = native_message;
    description.native_field_number = native_field;
    return description;
}

// A record with one developer field (index 0, number 3) after the given source and description.
fit::RecordMessage record_with_developer_field(const FitDeveloperDataId& source,
                                               const FitFieldDescription& description,
                                               std::uint8_t value_type, const FitValue& value) {
    FitWriter writer;
    writer.developer_data_id(source).field_description(description);
    // The value type's width becomes the developer field's size, and {3, size, 0} declares field
    // number 3 of developer index 0 after the timestamp.
    const auto size = static_cast<std::uint8_t>(fit_type_width(value_type));
    writer.define(0, 20, {{253, uint32}}, {{3, size, 0}});
    std::vector<std::uint8_t> encoded;
    value.write(encoded, value_type, size, false);
    writer.message(0, {1000}, {encoded});
    const fit::Activity activity = decode_bytes(writer.finish());
    EXPECT_EQ(activity.records.size(), 1u);
    // Returns an empty record when the decode produced none, so the per-field checks still run
    // after the count check fails.
    return activity.records.empty() ? fit::RecordMessage{} : activity.records[0];
}

TEST(FitDeveloper, RecordFieldsByNameAndSource) {
    const FitDeveloperDataId stryd{0, 95, {}};
    const FitDeveloperDataId by_application{0, 1, known_application_id};
    const FitDeveloperDataId short_application{
        0, 95, Bytes(known_application_id.begin(), known_application_id.end() - 1)};
    const FitDeveloperDataId other{0, 1, Bytes(16, 0x42)};
    FitFieldDescription without_base_type = describe("Form Power", uint16);
    without_base_type.base_type.reset();
    // Columns after the value are the expected footpod, form and air power and leg spring
    // stiffness. Power needs a known source: manufacturer 95, the known application id, or
    // manufacturer 95 with an id one byte short. When a native message and field are given, field
    // 7 qualifies and field 4 does not. Scaled values round half away from zero: 2505 / 10 = 250.5
    // becomes 251 and -25 / 10 = -2.5 becomes -3. A negative footpod power, a missing base type,
    // an unrecognised name or the invalid marker 0xFFFF all give nothing.
    const Scenario cases[] = {
        {"power from manufacturer 95",
         stryd,
         describe("Power", uint16, {}, 20, 7),
         uint16,
         280,
         280,
         {},
         {},
         {}},
        {"power from the known application",
         by_application,
         describe("Stryd_Power", uint16),
         uint16,
         281,
         281,
         {},
         {},
         {}},
        {"15-byte application id, manufacturer 95",
         short_application,
         describe("Power", uint16),
         uint16,
         282,
         282,
         {},
         {},
         {}},
        {"power from another source",
         other,
         describe("Power", uint16, {}, 20, 7),
         uint16,
         280,
         {},
         {},
         {},
         {}},
        {"power of another native field",
         stryd,
         describe("Power", uint16, {}, 20, 4),
         uint16,
         280,
         {},
         {},
         {},
         {}},
        {"negative footpod power", stryd, describe("Power", sint8, 10), sint8, -5, {}, {}, {}, {}},
        {"footpod power rounds half away",
         stryd,
         describe("Power", uint16, 10),
         uint16,
         2505,
         251,
         {},
         {},
         {}},
        {"form power", other, describe("Form Power", uint16), uint16, 60, {}, 60, {}, {}},
        {"form power scaled", other, describe("Form Power", uint16, 10), uint16, 60, {}, 6, {}, {}},
        {"form power scale 0",
         other,
         describe("Form Power", uint16, 0),
         uint16,
         60,
         {},
         60000000,
         {},
         {}},
        {"air power rounds half away",
         other,
         describe("Air Power", sint8, 10),
         sint8,
         -25,
         {},
         {},
         -3,
         {}},
        {"leg spring stiffness",
         other,
         describe("Leg Spring Stiffness", uint16, 10),
         uint16,
         95,
         {},
         {},
         {},
         9.5},
        {"description without base type", stryd, without_base_type, uint16, 60, {}, {}, {}, {}},
        {"unknown name", stryd, describe("Cadence", uint16), uint16, 60, {}, {}, {}, {}},
        {"invalid marker", stryd, describe("Form Power", uint16), uint16, 0xFFFF, {}, {}, {}, {}},
    };
    for (const Scenario& c : cases) {
        SCOPED_TRACE(c.name);
        const fit::RecordMessage r =
            record_with_developer_field(c.source, c.description, c.value_type, c.value);
        EXPECT_EQ(r.footpod_power, c.footpod_power);
        EXPECT_EQ(r.form_power, c.form_power);
        EXPECT_EQ(r.air_power, c.air_power);
        EXPECT_EQ(r.leg_spring_stiffness, c.leg_spring_stiffness);
    }
}

TEST(FitDeveloper, RegistrationAppliesToLaterRecordsOnly) {
    FitWriter writer;
    // The record definition comes first, so each message below is decoded against whatever
    // registrations precede it in the stream.
    writer.define(0, 20, {{253, uint32}}, {{3, 2, 0}});
    writer.message(0, {1}, {Bytes{200, 0}}); // no description yet
    writer.field_description(describe("Power", uint16));
    writer.message(0, {2}, {Bytes{201, 0}});        // source not known yet
    writer.developer_data_id({0, 95, {}}, 2, true); // compressed: not registered
    writer.message(0, {3}, {Bytes{202, 0}});
    writer.developer_data_id({0, 95, {}});
    writer.message(0, {4}, {Bytes{203, 0}});
    // A second description for the same index and field number replaces the first, so 204 with
    // scale 10 gives 20.4, rounded to 20.
    writer.field_description(describe("Power", uint16, 10)); // replaces the first
    writer.message(0, {5}, {Bytes{204, 0}});
    // Registering index 0 again with manufacturer 7 replaces the manufacturer 95 source, so the
    // same description no longer yields footpod power.
    writer.developer_data_id({0, 7, {}}); // index 0 no longer known
    writer.message(0, {6}, {Bytes{205, 0}});
    // Developer fields of other messages are read past without effect.
    writer.define(1, 19, {{11, uint16}}, {{3, 2, 0}}).message(1, {10}, {Bytes{1, 0}});
    const fit::Activity activity = decode_bytes(writer.finish());
    ASSERT_EQ(activity.records.size(), 6u);
    // Only the fourth record (203, unscaled) and the fifth (204 / 10 rounded) get footpod power.
    const std::optional<std::int32_t> expected[] = {{}, {}, {}, 203, 20, {}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(activity.records[i].footpod_power, expected[i]) << i;
    }
    ASSERT_EQ(activity.laps.size(), 1u);
}

TEST(FitDeveloper, OutOfRangeDescriptionFailsTheDecode) {
    FitWriter writer = simple_activity();
    // Global 206 carries field descriptions; its field 0 here holds 300, which the decoder refuses
    // as out of range, so the whole decode throws instead of skipping the message.
    writer.define(5, 206, {{0, uint16}, {1, uint8}}).message(5, {300, 1});
    const auto error = decode_error(writer.finish());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, fit::FITErrorKind::malformed);
}

TEST(FitDeveloper, Manufacturer294TakesFootpodPowerFromPower) {
    // Each pass first writes a file id message (global 0) whose field 1 is the manufacturer, once
    // 294 and once 1.
    for (const std::uint16_t manufacturer : {294, 1}) {
        SCOPED_TRACE(manufacturer);
        FitWriter writer;
        writer.define(1, 0, {{1, uint16}}).message(1, {manufacturer});
        writer.developer_data_id({0, 1, {}});
        writer.field_description(describe("Form Power", uint16, {}, {}, {}, 1));
        writer.field_description(describe("Air Power", uint16, {}, {}, {}, 2));
        writer.field_description(describe("Leg Spring Stiffness", uint16, 10, {}, {}, 3));
        // The record carries native field 7 (power) = 250 beside three developer fields from a
        // manufacturer 1 source.
        writer.define(0, 20, {{253, uint32}, {7, uint16}}, {{1, 2, 0}, {2, 2, 0}, {3, 2, 0}});
        writer.message(0, {1000, 250}, {Bytes{60, 0}, Bytes{5, 0}, Bytes{95, 0}});
        const fit::Activity activity = decode_bytes(writer.finish());
        ASSERT_EQ(activity.records.size(), 1u);
        const fit::RecordMessage& r = activity.records[0];
        EXPECT_EQ(r.form_power, 60);
        EXPECT_EQ(r.air_power, 5);
        EXPECT_EQ(r.leg_spring_stiffness, 9.5);
        EXPECT_EQ(activity.manufacturer_294, manufacturer == 294);
        // Form and air power and stiffness come from the names alone under either manufacturer,
        // but footpod power is copied from native power 250 only under 294.
        EXPECT_EQ(r.footpod_power, manufacturer == 294 ? std::optional<std::int32_t>(250)
                                                       : std::optional<std::int32_t>());
    }
}

} // namespace
} // namespace vtc::test
