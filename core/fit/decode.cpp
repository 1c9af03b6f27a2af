/*
 * Decodes one FIT file in two passes over the same bytes. check_framing validates size, header,
 * signature, declared lengths and checksums, and yields the span of the data area.
 * count_record_messages then walks that span's framing to size the record storage. The main loop
 * reads each message header with a bounded cursor and keeps up to 16 local definitions and the
 * last timestamp, which compressed headers build on. Each data message either goes to a RecordSink
 * or is decoded and applied to the activity; the activity is then finished, or decoding throws
 * when no record was kept.
 */
#include "core/fit/decode.h"

#include <array>

#include "core/fit/definition.h"
#include "core/fit/developer.h"
#include "core/fit/messages.h"

namespace vtc::fit {
namespace {

// The smallest file is a 12-byte header plus the 2-byte file checksum.
constexpr std::uint64_t min_file_size = 14;
constexpr std::uint64_t min_header_size = 12;
// A normal header's low four bits pick one of 16 local types; a compressed header's two bits reach
// only types 0 to 3.
constexpr std::uint8_t local_type_count = 16;
constexpr std::uint16_t record_message_number = 20;

[[noreturn]] void fail(FITErrorKind kind, const char* message, std::uint64_t offset = 0,
                       std::uint64_t expected = 0, std::uint64_t actual = 0) {
    throw FITError(kind, message, offset, expected, actual);
}

void check_framing(const DecodeLimits& limits, ByteSpan input, std::uint64_t& header_size,
                   std::uint64_t& records_end) {
    if (input.data == nullptr && input.size != 0) {
        fail(FITErrorKind::malformed, "FIT byte storage is unavailable.");
    }
    if (input.size > limits.max_file_bytes) {
        fail(FITErrorKind::file_too_large, "FIT file exceeds the configured size limit.", 0,
             limits.max_file_bytes, input.size);
    }
    if (input.size < min_file_size) {
        fail(FITErrorKind::file_too_small, "FIT file is too small.", 0, min_file_size, input.size);
    }
    const std::uint8_t* bytes = input.data;
    const std::uint64_t h = bytes[0];
    if (h < min_header_size) {
        fail(FITErrorKind::header_size, "FIT header size is unsupported.", 0, min_header_size, h);
    }
    // Cannot underflow, since size is at least 14 here; the header must leave room for the file
    // checksum. With size 14, h 12 passes and h 13 fails, expecting 15 bytes.
    if (h > input.size - 2) {
        fail(FITErrorKind::truncated, "FIT header is truncated.", 0, h + 2, input.size);
    }
    // Bytes 8 to 11 exist because h is at least 12.
    if (bytes[8] != '.' || bytes[9] != 'F' || bytes[10] != 'I' || bytes[11] != 'T') {
        fail(FITErrorKind::signature, "FIT signature is invalid.");
    }
    // The little-endian data size in bytes 4 to 7 gives l, the file checksum's offset, and t, the
    // end of the file. With h 14 and data size 100, l is 114 and t is 116; any bytes after t are
    // ignored.
    const std::uint64_t data_size = load_u32(bytes + 4, false);
    const std::uint64_t l = add_file_lengths(h, data_size, h);
    const std::uint64_t t = add_file_lengths(l, 2, l);
    if (input.size < t) {
        fail(FITErrorKind::truncated, "FIT data is truncated.", h, t, input.size);
    }
    if (limits.verify_crc) {
        // Only headers of 14 bytes or more carry a header checksum in their last two bytes; a
        // stored 0 skips the check.
        if (h >= 14) {
            const std::uint16_t stored = load_u16(bytes + h - 2, false);
            if (stored != 0) {
                const std::uint16_t computed = crc16(bytes, h - 2);
                if (stored != computed) {
                    fail(FITErrorKind::header_checksum, "FIT header checksum is invalid.", h - 2,
                         stored, computed);
                }
            }
        }
        // The file checksum covers the header and the data area, bytes 0 to l-1.
        const std::uint16_t stored = load_u16(bytes + l, false);
        const std::uint16_t computed = crc16(bytes, l);
        if (stored != computed) {
            fail(FITErrorKind::file_checksum, "FIT file checksum is invalid.", l, stored, computed);
        }
    }
    // The outputs are written only once every check has passed.
    header_size = h;
    records_end = l;
}

// Counts the record data messages ahead of decoding so that the record vector is sized once
// instead of growing (and copying) through a day of 1 Hz records. It walks the framing only
// and stops quietly at anything the real pass will refuse; the result is an upper bound of
// the records kept, never above the message limit or the bytes in the data area.
std::uint64_t count_record_messages(ByteSpan input, std::uint64_t begin, std::uint64_t end,
                                    std::uint64_t max_messages) {
    std::array<std::uint64_t, local_type_count> sizes{};
    std::array<std::uint16_t, local_type_count> globals{};
    std::array<bool, local_type_count> defined{};
    const std::uint8_t* bytes = input.data;
    std::uint64_t position = begin;
    std::uint64_t messages = 0;
    std::uint64_t records = 0;
    while (position < end && messages < max_messages) {
        const std::uint8_t header = bytes[position++];
        ++messages;
        std::uint8_t local_type = header & 0x0F;
        if ((header & 0x80) != 0) {
            // A compressed header takes its local type from bits 5 and 6 and is followed by a data
            // message of that type's size.
            local_type = (header >> 5) & 0x03;
        } else if ((header & 0x40) != 0) {
            if (end - position < 5) {
                break;
            }
            // position points at the reserved byte, so the architecture byte is at +1, the global
            // number at +2 and the field count at +4.
            const bool big_endian = bytes[position + 1] != 0;
            globals[local_type] = load_u16(bytes + position + 2, big_endian);
            std::uint64_t field_count = bytes[position + 4];
            position += 5;
            std::uint64_t size = 0;
            // At most 255 entries of 3 bytes, so the product cannot overflow.
            if (end - position < field_count * 3) {
                break;
            }
            for (std::uint64_t i = 0; i < field_count; ++i) {
                // The size is the middle byte of each 3-byte field entry.
                size += bytes[position + i * 3 + 1];
            }
            position += field_count * 3;
            if ((header & 0x20) != 0) {
                if (position == end) {
                    break;
                }
                field_count = bytes[position++];
                if (end - position < field_count * 3) {
                    break;
                }
                for (std::uint64_t i = 0; i < field_count; ++i) {
                    size += bytes[position + i * 3 + 1];
                }
                position += field_count * 3;
            }
            sizes[local_type] = size;
            defined[local_type] = true;
            continue;
        }
        // The real pass throws on an undefined type or a short message, so counting stops there.
        if (!defined[local_type] || end - position < sizes[local_type]) {
            break;
        }
        position += sizes[local_type];
        if (globals[local_type] == record_message_number) {
            ++records;
        }
    }
    return records;
}

} // namespace

// Reuses the vectors of the definition it overwrites, keeping their capacity across redefinitions
// of a local type. Each field's NumberKind is worked out here once, so the data path does no
// lookup. The size sums normal and developer field sizes. A truncated entry throws from the cursor
// and leaves `out` partly filled.
void read_definition_into(ByteCursor& cursor, bool developer_fields_follow,
                          MessageDefinition& out) {
    cursor.read_u8(); // reserved
    const bool big_endian = cursor.read_u8() != 0;
    out.big_endian = big_endian ? 1 : 0;
    out.global_message_number = cursor.read_u16(big_endian);
    const std::uint8_t field_count = cursor.read_u8();
    out.fields.clear();
    out.fields.reserve(field_count);
    out.kinds.clear();
    out.kinds.reserve(field_count);
    out.size = 0;
    for (std::uint8_t i = 0; i < field_count; ++i) {
        const ByteSpan entry = cursor.take(3);
        out.fields.push_back(FieldDefinition{entry.data[0], entry.data[1], entry.data[2]});
        out.kinds.push_back(number_kind(entry.data[2], entry.data[1]));
        out.size += entry.data[1];
    }
    out.developer_fields.clear();
    if (!developer_fields_follow) {
        return;
    }
    const std::uint8_t developer_count = cursor.read_u8();
    out.developer_fields.reserve(developer_count);
    for (std::uint8_t i = 0; i < developer_count; ++i) {
        const ByteSpan entry = cursor.take(3);
        out.developer_fields.push_back(
            DeveloperFieldDefinition{entry.data[0], entry.data[1], entry.data[2]});
        out.size += entry.data[1];
    }
}

MessageDefinition read_definition(ByteCursor& cursor, bool developer_fields_follow) {
    MessageDefinition definition;
    read_definition_into(cursor, developer_fields_follow, definition);
    return definition;
}

std::optional<std::uint32_t> next_compressed_timestamp(std::optional<std::uint32_t> last_timestamp,
                                                       std::uint8_t time_offset,
                                                       std::uint64_t message_offset) {
    if (!last_timestamp) {
        return std::nullopt;
    }
    // With last 1000 (992 plus 8) and offset 3, t is 995, below 1000, so 1027 is returned; with
    // offset 10, t is 1002 and is returned as is.
    const std::uint32_t t = (*last_timestamp & ~std::uint32_t{0x1F}) + (time_offset & 0x1Fu);
    if (t >= *last_timestamp) {
        return t;
    }
    // 0xFFFFFFDF plus 32 is the largest sum that still fits in 32 bits.
    if (t > 0xFFFFFFDFu) {
        throw_malformed(message_offset);
    }
    return t + 32;
}

namespace {

Activity decode_messages(const DecodeLimits& limits, ByteSpan input, RecordSink* sink) {
    std::uint64_t header_size = 0;
    std::uint64_t records_end = 0;
    check_framing(limits, input, header_size, records_end);

    std::array<MessageDefinition, local_type_count> definitions;
    std::array<bool, local_type_count> defined{};
    std::optional<std::uint32_t> last_timestamp;
    std::uint64_t message_count = 0;
    DistanceAccumulator distance;
    std::optional<std::int32_t> fallback_utc_offset;
    DeveloperState developer;
    Activity activity;
    // The pre-count only sizes storage; the sink or the record vector gets it before any record
    // arrives.
    const std::uint64_t expected =
        count_record_messages(input, header_size, records_end, limits.max_messages);
    if (sink != nullptr) {
        sink->expect(expected);
    } else {
        activity.records.reserve(expected);
    }
    std::uint64_t records = 0;

    ByteCursor cursor(input.data, input.size, header_size, records_end);
    // The cursor ends at records_end, so a message running into the file checksum throws
    // malformed_record.
    while (cursor.position < records_end) {
        const std::uint64_t message_start = cursor.position;
        const std::uint8_t header = cursor.read_u8();
        ++message_count;
        // Definition messages count toward the limit as well.
        if (message_count > limits.max_messages) {
            fail(FITErrorKind::message_limit, "FIT message count exceeds the configured limit.",
                 message_start, limits.max_messages, message_count);
        }
        std::uint8_t local_type = 0;
        std::optional<std::uint32_t> timestamp;
        const bool compressed = (header & 0x80) != 0;
        if (compressed) {
            local_type = (header >> 5) & 0x03;
            // Absent until some message has given a timestamp.
            timestamp = next_compressed_timestamp(last_timestamp, header & 0x1F, message_start);
        } else if ((header & 0x40) != 0) {
            local_type = header & 0x0F;
            read_definition_into(cursor, (header & 0x20) != 0, definitions[local_type]);
            // Set only after the whole definition was read, so a throw mid-definition never marks
            // it defined.
            defined[local_type] = true;
            continue;
        } else {
            local_type = header & 0x0F;
        }
        if (!defined[local_type]) {
            fail(FITErrorKind::missing_definition, "FIT data message has no definition.",
                 message_start, 0, local_type);
        }
        const MessageDefinition& definition = definitions[local_type];
        // With a sink, record messages bypass the activity entirely; only their timestamp feeds
        // later compressed headers.
        if (sink != nullptr && definition.global_message_number == record_message_number) {
            const RecordKept kept =
                sink->record(definition, cursor, timestamp, distance, developer);
            if (kept.timestamp) {
                last_timestamp = kept.timestamp;
            }
            records += kept.kept ? 1 : 0;
            continue;
        }
        const MessageFields fields =
            decode_message_fields(definition, cursor, timestamp, distance, developer);
        if (fields.timestamp) {
            last_timestamp = fields.timestamp;
        }
        // Developer data ids and field descriptions are registered only from messages with a
        // normal header.
        if (!compressed) {
            register_developer_data(definition.global_message_number, fields.developer_data_id,
                                    fields.field_description, developer);
        }
        apply_message(definition.global_message_number, fields, activity, fallback_utc_offset);
    }

    // Without a sink, records counts nothing and the record list decides; with a sink, the list
    // stays empty and records counts only kept records.
    if (activity.records.empty() && records == 0) {
        fail(FITErrorKind::no_records, "FIT contains no record messages.");
    }
    finish_activity(activity, fallback_utc_offset);
    return activity;
}

} // namespace

Activity decode(const DecodeLimits& limits, ByteSpan input) {
    return decode_messages(limits, input, nullptr);
}

// Passing the sink as a pointer lets null select the activity's own record list in
// decode_messages.
Activity decode(const DecodeLimits& limits, ByteSpan input, RecordSink& records) {
    return decode_messages(limits, input, &records);
}

} // namespace vtc::fit
