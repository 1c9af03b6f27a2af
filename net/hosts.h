#pragma once

// The maker's host names, in one place. Builds that talk to real hosts set them through the
// CMake cache variables of the same names (see net/CMakeLists.txt); the defaults lie under the
// reserved ".invalid" domain, so that an unconfigured build never reaches a host nobody here owns.

#ifndef VTC_PRIMARY_API_HOST
#define VTC_PRIMARY_API_HOST "api.velotrace.invalid"
#endif
#ifndef VTC_ALTERNATE_API_HOST
#define VTC_ALTERNATE_API_HOST "api-alt.velotrace.invalid"
#endif
#ifndef VTC_DOWNLOAD_HOST
#define VTC_DOWNLOAD_HOST "download.velotrace.invalid"
#endif
// The published 1.0.28 installer package: its SHA-256 (64 lowercase hexadecimal digits) and size
// in bytes. They belong to that one file; the defaults match no real package.
#ifndef VTC_LEGACY_PACKAGE_SHA256
#define VTC_LEGACY_PACKAGE_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef VTC_LEGACY_PACKAGE_SIZE
#define VTC_LEGACY_PACKAGE_SIZE 1
#endif

#define VTC_WIDEN_(text) L##text
#define VTC_WIDEN(text) VTC_WIDEN_(text)

namespace vtc::hosts {

// The primary API host; also the host of the product's web pages.
inline constexpr const wchar_t* kPrimaryApiHost = VTC_WIDEN(VTC_PRIMARY_API_HOST);
// A second host of the maker's that serves the same API paths (and the installer packages).
inline constexpr const wchar_t* kAlternateApiHost = VTC_WIDEN(VTC_ALTERNATE_API_HOST);
inline constexpr const char* kPrimaryApiHostUtf8 = VTC_PRIMARY_API_HOST;
inline constexpr const char* kAlternateApiHostUtf8 = VTC_ALTERNATE_API_HOST;
// The host of the installer packages.
inline constexpr const char* kDownloadHost = VTC_DOWNLOAD_HOST;
inline constexpr const char* kLegacyPackageSha256 = VTC_LEGACY_PACKAGE_SHA256;
inline constexpr unsigned long long kLegacyPackageSize = VTC_LEGACY_PACKAGE_SIZE;

} // namespace vtc::hosts
