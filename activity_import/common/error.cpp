/*
 * Constructs the import's Error either for an HTTP failure or for a failed system call, and copies
 * an existing failure under a new key without losing its details.
 */
#include "activity_import/common/error.h"

#include <utility>

namespace vtc::activity {

Error::Error(std::string message_key, int http_status)
    : std::runtime_error(message_key), key(std::move(message_key)), status(http_status),
      native_code(0) {}

Error::Error(std::string message_key, std::string step, std::uint32_t code)
    : std::runtime_error(message_key), key(std::move(message_key)), status(0), native_code(code),
      operation(std::move(step)) {}

Error Error::with_key(std::string message_key) const {
    Error renamed(std::move(message_key), operation, native_code);
    // The step-and-code constructor sets status to 0, so the original HTTP status is copied
    // afterwards.
    renamed.status = status;
    return renamed;
}

} // namespace vtc::activity
