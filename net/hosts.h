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

// Activity import: the maker's COROS relay, the COROS authorize page of each environment, and
// Garmin's domain and four hosts per region (sign-in, OAuth2 token, Connect API, and the mobile
// integration host that appears only inside the service URL).
// activity_import/common/provider_hosts.h puts them in tables.
#ifndef VTC_COROS_RELAY_HOST
#define VTC_COROS_RELAY_HOST "relay.velotrace.invalid"
#endif
#ifndef VTC_COROS_AUTHORIZE_HOST
#define VTC_COROS_AUTHORIZE_HOST "open.coros.invalid"
#endif
#ifndef VTC_COROS_TEST_AUTHORIZE_HOST
#define VTC_COROS_TEST_AUTHORIZE_HOST "opentest.coros.invalid"
#endif
#ifndef VTC_GARMIN_DOMAIN
#define VTC_GARMIN_DOMAIN "garmin.invalid"
#endif
#ifndef VTC_GARMIN_SSO_HOST
#define VTC_GARMIN_SSO_HOST "sso.garmin.invalid"
#endif
#ifndef VTC_GARMIN_TOKEN_HOST
#define VTC_GARMIN_TOKEN_HOST "diauth.garmin.invalid"
#endif
#ifndef VTC_GARMIN_API_HOST
#define VTC_GARMIN_API_HOST "connectapi.garmin.invalid"
#endif
#ifndef VTC_GARMIN_MOBILE_HOST
#define VTC_GARMIN_MOBILE_HOST "mobile.integration.garmin.invalid"
#endif
#ifndef VTC_GARMIN_CHINA_DOMAIN
#define VTC_GARMIN_CHINA_DOMAIN "garmin-cn.invalid"
#endif
#ifndef VTC_GARMIN_CHINA_SSO_HOST
#define VTC_GARMIN_CHINA_SSO_HOST "sso.garmin-cn.invalid"
#endif
#ifndef VTC_GARMIN_CHINA_TOKEN_HOST
#define VTC_GARMIN_CHINA_TOKEN_HOST "diauth.garmin-cn.invalid"
#endif
#ifndef VTC_GARMIN_CHINA_API_HOST
#define VTC_GARMIN_CHINA_API_HOST "connectapi.garmin-cn.invalid"
#endif
#ifndef VTC_GARMIN_CHINA_MOBILE_HOST
#define VTC_GARMIN_CHINA_MOBILE_HOST "mobile.integration.garmin-cn.invalid"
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
