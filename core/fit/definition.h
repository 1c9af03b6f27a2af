#pragma once

#include <cstdint>
#include <vector>

#include "core/fit/base_types.h"
#include "core/fit/bytes.h"

namespace vtc::fit {

// Definition records, held exactly as the file lists them; nothing here is validated.
struct FieldDefinition {
    std::uint8_t field_number = 0;
    std::uint8_t size = 0;      // bytes of this field in each data message
    std::uint8_t base_type = 0; // the base type byte; only its low five bits are used
};

struct DeveloperFieldDefinition {
    std::uint8_t field_number = 0;
    std::uint8_t size = 0;
    std::uint8_t developer_data_index = 0;
};

struct MessageDefinition {
    std::uint32_t big_endian = 0; // 1 when the architecture byte is non-zero
    std::uint16_t global_message_number = 0;
    std::vector<FieldDefinition> fields;
    std::vector<DeveloperFieldDefinition> developer_fields;
    // How each field's number is read (number_kind of its base type and size), worked out once
    // for all the messages of the definition.
    std::vector<NumberKind> kinds;
    std::uint32_t size = 0; // bytes of each data message after its header, developer fields too
};

// Reads a definition message body (after its record header) through the cursor.
MessageDefinition read_definition(ByteCursor& cursor, bool developer_fields_follow);

// The same into an existing definition, reusing its storage (at most 255 entries each).
void read_definition_into(ByteCursor& cursor, bool developer_fields_follow, MessageDefinition& out);

} // namespace vtc::fit
