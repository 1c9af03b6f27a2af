/*
 * Builds FIT decode errors that carry a kind, a byte offset and expected and actual values beside
 * the runtime_error message, plus helpers for the malformed-record and length-overflow cases.
 */
#include "core/fit_error.h"

#include <limits>

namespace vtc::fit {

FITError::FITError(FITErrorKind error_kind, const std::string& message, std::uint64_t error_offset,
                   std::uint64_t expected_value, std::uint64_t actual_value)
    : std::runtime_error(message), kind(error_kind), offset(error_offset), expected(expected_value),
      actual(actual_value) {}

FITError malformed_record(std::uint64_t offset) {
    return FITError(FITErrorKind::malformed, "Malformed FIT record.", offset, 0, 0);
}

std::uint64_t add_file_lengths(std::uint64_t a, std::uint64_t b, std::uint64_t offset) {
    // Checks against the maximum before adding, so a sum that would wrap throws a truncated error
    // instead.
    if (b > std::numeric_limits<std::uint64_t>::max() - a) {
        throw FITError(FITErrorKind::truncated, "FIT file length is invalid.", offset, 0, 0);
    }
    return a + b;
}

} // namespace vtc::fit
