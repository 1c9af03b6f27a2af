#include "core/fit/error.h"

#include <limits>

namespace vtc::fit {

const char* to_string(FITErrorKind kind) noexcept {
    switch (kind) {
    case FITErrorKind::file_too_small:
        return "file_too_small";
    case FITErrorKind::file_too_large:
        return "file_too_large";
    case FITErrorKind::not_regular_file:
        return "not_regular_file";
    case FITErrorKind::header_size:
        return "header_size";
    case FITErrorKind::signature:
        return "signature";
    case FITErrorKind::truncated:
        return "truncated";
    case FITErrorKind::header_checksum:
        return "header_checksum";
    case FITErrorKind::file_checksum:
        return "file_checksum";
    case FITErrorKind::malformed:
        return "malformed";
    case FITErrorKind::missing_definition:
        return "missing_definition";
    case FITErrorKind::message_limit:
        return "message_limit";
    case FITErrorKind::sample_limit:
        return "sample_limit";
    case FITErrorKind::no_records:
        return "no_records";
    }
    return "unknown";
}

FITError::FITError(FITErrorKind error_kind, const std::string& message, std::uint64_t error_offset,
                   std::uint64_t expected_value, std::uint64_t actual_value)
    : std::runtime_error(message), kind(error_kind), offset(error_offset), expected(expected_value),
      actual(actual_value) {}

FITError malformed_record(std::uint64_t offset) {
    return FITError(FITErrorKind::malformed, "Malformed FIT record.", offset, 0, 0);
}

std::uint64_t add_file_lengths(std::uint64_t a, std::uint64_t b, std::uint64_t offset) {
    if (b > std::numeric_limits<std::uint64_t>::max() - a) {
        throw FITError(FITErrorKind::truncated, "FIT file length is invalid.", offset, 0, 0);
    }
    return a + b;
}

} // namespace vtc::fit
