#pragma once

// Error codes that the import reports for failures without an errno of their own. They keep
// the numbers of the Windows build, so one diagnostics reader serves both; they are not errno
// values (13 would read as EACCES).

#include "platform/http/winhttp.h"

#include <cstdint>

namespace vtc::activity::native {

// Data that failed a check: a file of the wrong kind or size, a short read, a bad header.
inline constexpr std::uint32_t kInvalidData = platform::ERROR_INVALID_DATA;
// A write that stopped short without an error.
inline constexpr std::uint32_t kWriteFault = 29;
// Text that is not valid UTF-8.
inline constexpr std::uint32_t kNoUnicodeTranslation = 1113;
// A step of an HTTPS exchange that did not complete in time.
inline constexpr std::uint32_t kTimeout = platform::ERROR_WINHTTP_TIMEOUT;
// A redirect reported by the HTTP layer.
inline constexpr std::uint32_t kRedirectFailed = platform::ERROR_WINHTTP_REDIRECT_FAILED;

} // namespace vtc::activity::native
