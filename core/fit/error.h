#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vtc::fit {

// Why a FIT input was refused. The values are stable: the C interface reports them.
enum class FITErrorKind : std::int32_t {
    file_too_small = 0,
    file_too_large = 1,
    not_regular_file = 2,
    header_size = 3,
    signature = 4,
    truncated = 5,
    header_checksum = 6,
    file_checksum = 7,
    malformed = 8,
    missing_definition = 9,
    message_limit = 10,
    sample_limit = 11,
    no_records = 12,
};

// The kind's name as it is spelled above ("file_too_small", ...); "unknown" for a value outside
// the list.
const char* to_string(FITErrorKind kind) noexcept;

// The core's exception for file and limit problems. `offset` is the byte offset in the
// input where the problem was found; `expected` and `actual` are 0 when they do not apply.
class FITError : public std::runtime_error {
public:
    FITError(FITErrorKind kind, const std::string& message, std::uint64_t offset,
             std::uint64_t expected, std::uint64_t actual);

    FITErrorKind kind;
    std::uint64_t offset;
    std::uint64_t expected;
    std::uint64_t actual;
};

// A malformed error, "Malformed FIT record.", at the given offset.
FITError malformed_record(std::uint64_t offset);

// a + b; throws a truncated error, "FIT file length is invalid.", at `offset` when the sum
// overflows.
std::uint64_t add_file_lengths(std::uint64_t a, std::uint64_t b, std::uint64_t offset);

} // namespace vtc::fit
