#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/fit_activity.h"
#include "core/fit_bytes.h"
#include "core/fit_definition.h"

namespace vtc::fit {

// Developer data seen so far in one decode: descriptions keyed by
// developer data index * 256 + field number, and which developer data indexes are a known
// running-power source.
struct DeveloperState {
    std::unordered_map<std::uint16_t, FieldDescription> descriptions;
    std::array<bool, 256> known_sources{};
};

// ASCII letters folded to lower case, ASCII digits kept, other ASCII dropped, bytes from
// 0x80 up kept as they are: "Leg Spring Stiffness" -> "legspringstiffness".
std::string normalize_field_name(std::string name);

// The bytes up to the first NUL or the end; absent when that is empty.
std::optional<std::string> read_string(ByteSpan bytes);

bool is_known_power_source(const DeveloperDataId& id);

// developer data index * 256 + field number, or 0 when either is absent.
std::uint16_t developer_field_key(std::optional<std::uint8_t> developer_data_index,
                                  std::optional<std::uint8_t> field_number);

// Stores a scaled developer value under its normalised name ("formpower", "airpower",
// "legspringstiffness"); non-finite or out-of-range values are ignored.
void apply_named_developer_value(double value, std::string_view name, RecordMessage& record);

// One field of a developer data id message (207); `offset` is the field's first byte.
void decode_developer_data_id_field(const FieldDefinition& field, ByteSpan bytes, bool big_endian,
                                    std::uint64_t offset, DeveloperDataId& out);

// One field of a field description message (206).
void decode_field_description_field(const FieldDefinition& field, ByteSpan bytes, bool big_endian,
                                    std::uint64_t offset, FieldDescription& out);

// One developer field of a record message; unusable fields are skipped, never an error.
void decode_record_developer_field(const DeveloperFieldDefinition& field, ByteSpan bytes,
                                   bool big_endian, const DeveloperState& state,
                                   RecordMessage& record);

// Registers a decoded 207 or 206 message; other global numbers are ignored.
void register_developer_data(std::uint16_t global_message_number, const DeveloperDataId& id,
                             const FieldDescription& description, DeveloperState& state);

} // namespace vtc::fit
