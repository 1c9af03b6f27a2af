#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fit/activity.h"
#include "core/fit/bytes.h"
#include "core/fit/definition.h"

namespace vtc::fit {

// What a record takes from a developer field, decided once from its description's name and
// native field when the description is registered.
enum class DeveloperRole : std::uint8_t {
    none,
    power, // footpod power when the field's developer data is a known power source
    form_power,
    air_power,
    leg_spring_stiffness,
};

struct RegisteredField {
    FieldDescription description;
    DeveloperRole role = DeveloperRole::none;
};

// Developer data seen so far in one decode: descriptions keyed by
// developer data index * 256 + field number, and which developer data indexes are a known
// running-power source.
struct DeveloperState {
    // The registered field of a key, or null. Every record looks its developer fields up here,
    // so the keys index a table directly (filled on the first registration).
    const RegisteredField* find(std::uint16_t key) const {
        return slots.empty() || slots[key] == 0 ? nullptr : &fields[slots[key] - 1];
    }
    void insert_or_assign(std::uint16_t key, RegisteredField field);

    std::vector<std::uint32_t> slots; // per key: 1 + the field's place in `fields`, 0 for none
    std::vector<RegisteredField> fields;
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

// One field of a developer data id message (207); `offset` is the field's first byte.
void decode_developer_data_id_field(const FieldDefinition& field, ByteSpan bytes, bool big_endian,
                                    std::uint64_t offset, DeveloperDataId& out);

// One field of a field description message (206).
void decode_field_description_field(const FieldDefinition& field, ByteSpan bytes, bool big_endian,
                                    std::uint64_t offset, FieldDescription& out);

// Registers a decoded 207 or 206 message; other global numbers are ignored.
void register_developer_data(std::uint16_t global_message_number, const DeveloperDataId& id,
                             const FieldDescription& description, DeveloperState& state);

} // namespace vtc::fit
