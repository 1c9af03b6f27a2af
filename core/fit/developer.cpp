#include "core/fit/developer.h"

#include <algorithm>
#include <cmath>

#include "core/fit/base_types.h"
#include "core/fit/messages.h"

namespace vtc::fit {
namespace {

// The application id of the known running-power source, in file order.
constexpr std::array<std::uint8_t, 16> known_application_id = {
    0x18, 0xFB, 0x2C, 0xF0, 0x1A, 0x4B, 0x43, 0x0D, 0xAD, 0x66, 0x98, 0x8C, 0x84, 0x74, 0x21, 0xF4};

constexpr std::uint16_t known_manufacturer = 95;
constexpr std::uint16_t record_message = 20;
constexpr std::uint8_t power_field = 7;
constexpr double max_i32 = 2147483647.0;
constexpr double min_i32 = -2147483648.0;

} // namespace

double FieldDescription::apply_scale(double raw) const {
    return raw / std::max(scale.value_or(1.0), 1e-6) - offset.value_or(0.0);
}

std::string normalize_field_name(std::string name) {
    std::size_t out = 0;
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 'A' && byte <= 'Z') {
            name[out++] = static_cast<char>(byte - 'A' + 'a');
        } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte >= 0x80) {
            name[out++] = ch;
        }
    }
    name.resize(out);
    return name;
}

std::optional<std::string> read_string(ByteSpan bytes) {
    if (bytes.size == 0) {
        return std::nullopt;
    }
    const auto* begin = reinterpret_cast<const char*>(bytes.data);
    const auto* end = std::find(begin, begin + bytes.size, '\0');
    if (end == begin) {
        return std::nullopt;
    }
    return std::string(begin, end);
}

bool is_known_power_source(const DeveloperDataId& id) {
    return (id.manufacturer_id && *id.manufacturer_id == known_manufacturer) ||
           id.application_id == known_application_id;
}

std::uint16_t developer_field_key(std::optional<std::uint8_t> developer_data_index,
                                  std::optional<std::uint8_t> field_number) {
    if (!developer_data_index || !field_number) {
        return 0;
    }
    return static_cast<std::uint16_t>(*developer_data_index * 256 + *field_number);
}

void decode_developer_data_id_field(const FieldDefinition& field, ByteSpan bytes, bool big_endian,
                                    std::uint64_t offset, DeveloperDataId& out) {
    switch (field.field_number) {
    case 1:
        if (bytes.size == out.application_id.size()) {
            std::copy(bytes.data, bytes.data + bytes.size, out.application_id.begin());
        }
        break;
    case 2:
        if (const auto value = read_number(bytes, field.base_type, big_endian)) {
            out.manufacturer_id = to_u16(*value, offset);
        }
        break;
    case 3:
        if (const auto value = read_number(bytes, field.base_type, big_endian)) {
            out.developer_data_index = to_u8(*value, offset);
        }
        break;
    default:
        break;
    }
}

void decode_field_description_field(const FieldDefinition& field, ByteSpan bytes, bool big_endian,
                                    std::uint64_t offset, FieldDescription& out) {
    if (field.field_number == 3) {
        if (auto name = read_string(bytes)) {
            out.name = normalize_field_name(std::move(*name));
        }
        return;
    }
    switch (field.field_number) {
    case 0:
    case 1:
    case 2:
    case 6:
    case 7:
    case 14:
    case 15:
        break;
    default:
        return;
    }
    const auto value = read_number(bytes, field.base_type, big_endian);
    if (!value) {
        return;
    }
    switch (field.field_number) {
    case 0:
        out.developer_data_index = to_u8(*value, offset);
        break;
    case 1:
        out.field_number = to_u8(*value, offset);
        break;
    case 2:
        out.base_type = to_u8(*value, offset);
        break;
    case 6:
        out.scale = *value;
        break;
    case 7:
        out.offset = *value;
        break;
    case 14:
        out.native_message_number = to_u16(*value, offset);
        break;
    case 15:
        out.native_field_number = to_u8(*value, offset);
        break;
    default:
        break;
    }
}

namespace {

DeveloperRole role_of(const FieldDescription& d) {
    const std::string& name = d.name;
    if ((name == "power" || name == "strydpower") &&
        (!d.native_message_number || *d.native_message_number == record_message) &&
        (!d.native_field_number || *d.native_field_number == power_field)) {
        return DeveloperRole::power;
    }
    if (name == "formpower") {
        return DeveloperRole::form_power;
    }
    if (name == "airpower") {
        return DeveloperRole::air_power;
    }
    if (name == "legspringstiffness") {
        return DeveloperRole::leg_spring_stiffness;
    }
    return DeveloperRole::none;
}

} // namespace

void DeveloperState::insert_or_assign(std::uint16_t key, RegisteredField field) {
    if (slots.empty()) {
        slots.assign(65536, 0);
    }
    if (slots[key] != 0) {
        fields[slots[key] - 1] = std::move(field);
        return;
    }
    fields.push_back(std::move(field));
    slots[key] = static_cast<std::uint32_t>(fields.size());
}

void register_developer_data(std::uint16_t global_message_number, const DeveloperDataId& id,
                             const FieldDescription& description, DeveloperState& state) {
    if (global_message_number == 207 && id.developer_data_index) {
        state.known_sources[*id.developer_data_index] = is_known_power_source(id);
    } else if (global_message_number == 206 && description.developer_data_index &&
               description.field_number) {
        state.insert_or_assign(
            developer_field_key(description.developer_data_index, description.field_number),
            RegisteredField{description, role_of(description)});
    }
}

} // namespace vtc::fit
