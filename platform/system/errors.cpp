/*
 * Turns errno values, given or the thread's current one, into system-category error codes.
 */
#include "platform/system/errors.h"

#include <cerrno>

namespace vtc::platform {

std::error_code error_from_errno(int value) noexcept {
    return {value, std::system_category()};
}

std::error_code last_error() noexcept {
    return error_from_errno(errno);
}

} // namespace vtc::platform
