#pragma once

// The update manifest: one small JSON object describing the current Windows release. A narrow,
// strict reading (at most 16 KiB, exact member types, strict UTF-8, no duplicate keys) over the
// shared JSON reader (platform/encoding/json_reader.h), every validation rule, the build
// comparison, the canonical package address and the package address on either route. Any rejection
// is status InvalidManifest with an empty release; no partial release is ever produced. Host names:
// net/hosts.h.

#include "net/api_route.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vtc {

struct WindowsUpdateRelease {
    std::string version; // three parts, e.g. "1.2.3"
    std::int32_t build = 0;
    std::string package_url;    // on the download host
    std::string package_sha256; // 64 lowercase hexadecimal digits
    std::uint64_t package_size = 0;
    std::string release_notes_url;                 // empty when none
    std::int32_t release_notes_schema_version = 0; // 1 when the notes are present
    std::string release_notes_locale;
    std::string release_notes; // UTF-8
};

enum class WindowsUpdateCheckStatus : std::int32_t {
    UpToDate = 0,
    UpdateAvailable = 1,
    NotPublished = 2, // the manifest address answered 404
    ManifestOlder = 3,
    InvalidManifest = 4,
    TransportFailed = 5,
};

struct WindowsUpdateCheckResult {
    WindowsUpdateCheckStatus status = WindowsUpdateCheckStatus::TransportFailed;
    std::int32_t http_status = 0;
    WindowsUpdateRelease release; // filled only for UpToDate, UpdateAvailable, ManifestOlder
};

inline constexpr std::size_t kMaxManifestBytes = 16384;
inline constexpr std::uint64_t kMaxPackageSize = 536870912;

// Whether the manifest is asked for, and its release notes come, in this language tag (exact,
// case-sensitive): the interface languages the update service writes release notes in.
bool is_manifest_language(std::string_view tag) noexcept;

// Reads and checks the body against the running build: UpToDate, UpdateAvailable, ManifestOlder
// or InvalidManifest; HTTP status 0.
// Throws only when memory runs out.
WindowsUpdateCheckResult parse_windows_update_manifest(std::string_view body,
                                                       std::int32_t running_build);

// The one build alias applied to both sides of every build comparison (2026100601 is
// 202610061).
std::int32_t normalize_build_number(std::int32_t build) noexcept;

// The package address of this version and build on the download host, compared exactly.
bool is_canonical_package_url(std::string_view url, std::string_view version, std::int32_t build);

// The re-check before a download: well-formed version, build above 29, size, digest format and
// canonical address. Never throws.
bool is_installable_release(const WindowsUpdateRelease& release) noexcept;

// The package address on a route (the alternate API host serves the same paths); empty when the
// release is not installable.
std::string package_url_for_route(const WindowsUpdateRelease& release,
                                  windows_http::NetworkRoute route);

} // namespace vtc
