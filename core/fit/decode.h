#pragma once

#include <cstdint>
#include <optional>

#include "core/fit/activity.h"
#include "core/fit/bytes.h"
#include "core/fit/definition.h"
#include "core/fit/developer.h"
#include "core/fit/error.h"
#include "core/fit/messages.h"

namespace vtc::fit {

struct DecodeLimits {
    bool verify_crc = true;                   // check the header and the file checksum
    std::uint64_t max_file_bytes = 134217728; // largest accepted input (128 MiB)
    std::uint64_t max_messages = 250000;      // definition and data messages together
};

struct RecordKept {
    std::optional<std::uint32_t> timestamp;
    bool kept = false;
};

// Receives the record messages of a decode in place of the activity's record list, so that a
// long activity is not held as records first.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // At most this many records follow; called once, before the first.
    virtual void expect(std::uint64_t records) = 0;
    // Decodes the record message whose fields start at the cursor, with decode_record_fields
    // (record.h) into a target of the receiver's own, and keeps it when it carries a value
    // (RecordMessage::has_values). Returns its timestamp and whether it was kept.
    virtual RecordKept record(const MessageDefinition& definition, ByteCursor& cursor,
                              std::optional<std::uint32_t> timestamp, DistanceAccumulator& distance,
                              const DeveloperState& developer) = 0;
};

// Decodes the first FIT file in `input` (bytes after its file checksum are ignored). The
// input is read in place and not kept. Throws FITError; never returns a partial activity.
// Safe to call from any number of threads at once.
Activity decode(const DecodeLimits& limits, ByteSpan input);
// The same with the records handed to `records`; the activity's record list stays empty, and
// the footpod power that manufacturer 294's power stands for is left to the receiver
// (power_is_footpod_power).
Activity decode(const DecodeLimits& limits, ByteSpan input, RecordSink& records);

// The timestamp of a compressed-timestamp header: the last timestamp's upper 27 bits plus
// the 5-bit offset, rolled forward past the last timestamp. Absent without a last
// timestamp; throws malformed_record at `message_offset` when it would pass 32 bits.
std::optional<std::uint32_t> next_compressed_timestamp(std::optional<std::uint32_t> last_timestamp,
                                                       std::uint8_t time_offset,
                                                       std::uint64_t message_offset);

} // namespace vtc::fit
