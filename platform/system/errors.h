#pragma once

#include <system_error>

namespace vtc::platform {

// The error code of an errno value, in the system category, so that comparisons with
// std::errc conditions (permission_denied, no_such_file_or_directory, ...) work.
std::error_code error_from_errno(int value) noexcept;

// The error code of the calling thread's current errno.
std::error_code last_error() noexcept;

} // namespace vtc::platform
