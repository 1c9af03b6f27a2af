#pragma once

// How libcurl outcomes become WinHTTP error numbers (used by winhttp_curl.cpp; pure, so tested
// on its own).

#include <cstdint>

namespace vtc::platform {

// The WinHTTP error number for a CURLcode (0 for CURLE_OK).
std::uint32_t winhttp_error_from_curl_code(int curl_code) noexcept;

// True for the CURLcodes of a failed TLS handshake or certificate check, which WinHTTP reports
// as SECURE_FAILURE followed by REQUEST_ERROR with ERROR_WINHTTP_SECURE_FAILURE.
bool is_secure_failure_curl_code(int curl_code) noexcept;

} // namespace vtc::platform
