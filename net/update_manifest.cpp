/*
 * Parses an update manifest, one flat JSON object, into a WindowsUpdateCheckResult and compares
 * its build with the running build. The parse loop reads member by member, refuses repeated keys,
 * stores known keys in Members and skips the rest; members_valid then demands fixed platform,
 * architecture and channel, a three-part version, a canonical package URL, a SHA-256 hex hash, a
 * bounded size and release notes given all together or not at all. Any failure answers
 * InvalidManifest. is_installable_release and package_url_for_route apply the same version and URL
 * checks to a release already held.
 */
#include "net/update_manifest.h"

#include "i18n/languages.h"
#include "net/hosts.h"
#include "platform/encoding/hex.h"
#include "platform/encoding/json_reader.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace vtc {
namespace {

constexpr std::size_t kStringCap = 2048;
constexpr std::size_t kNotesCap = 4096;

// Strict strings, unknown members nested at most 8 deep, their strings capped like the others.
constexpr platform::JsonRules kManifestJson{platform::JsonStrings::strict, 8, kStringCap, false};
// Version 1.0.28 with this build is the legacy release, whose package sits at one fixed URL
// instead of the build-numbered layout; later builds must carry release notes.
constexpr std::int32_t kLastLegacyBuild = 29;

std::string download_base() {
    return std::string("https://") + hosts::kDownloadHost + "/velotrace/";
}

std::string release_notes_base() {
    return std::string("https://") + hosts::kPrimaryApiHostUtf8 + "/velotrace/";
}

std::string legacy_package_url() {
    return download_base() + "1.0.28/Velotrace-1.0.28-windows-x64.msi";
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_version(std::string_view version) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        while (i < version.size() && is_digit(version[i])) {
            ++i;
        }
        const std::size_t length = i - start;
        if (length < 1 || length > 3 || (length > 1 && version[start] == '0')) {
            return false;
        }
        ++parts;
        if (i == version.size()) {
            return parts == 3;
        }
        if (version[i] != '.' || parts == 3) {
            return false;
        }
        ++i;
    }
}

// True when the UTF-8 text has no control character other than TAB, LF and CR and no code
// point from U+007F to U+009F (the text is already strict UTF-8).
bool is_clean_notes_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F) {
            return false;
        }
        // U+0080..U+009F are C2 80..C2 9F.
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return false;
        }
    }
    return true;
}

// A slot stays empty until its key is read, which lets members_valid tell a missing member from a
// present one.
struct Members {
    std::optional<std::uint64_t> schema_version;
    std::optional<std::uint64_t> build;
    std::optional<std::uint64_t> package_size;
    std::optional<std::uint64_t> notes_schema_version;
    std::optional<std::string> platform;
    std::optional<std::string> architecture;
    std::optional<std::string> channel;
    std::optional<std::string> version;
    std::optional<std::string> package_url;
    std::optional<std::string> package_sha256;
    std::optional<std::string> notes_url;
    std::optional<std::string> notes_locale;
    std::optional<std::string> notes;
};

bool read_member(platform::JsonReader& reader, const std::string& key, Members& m) {
    constexpr std::uint64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    // When int32 is set, values above INT32_MAX are refused, so later casts to std::int32_t keep
    // the value; package_size is bounded only later, by kMaxPackageSize.
    auto integer = [&](std::optional<std::uint64_t>& slot, bool int32) {
        std::uint64_t value = 0;
        if (!reader.read_unsigned(value) || (int32 && value > kInt32Max)) {
            return false;
        }
        slot = value;
        return true;
    };
    auto text = [&](std::optional<std::string>& slot, std::size_t cap) {
        std::string value;
        if (!reader.read_string(value, cap)) {
            return false;
        }
        slot = std::move(value);
        return true;
    };
    if (key == "schema_version") {
        return integer(m.schema_version, true);
    }
    if (key == "build") {
        return integer(m.build, true);
    }
    if (key == "package_size") {
        return integer(m.package_size, false);
    }
    if (key == "release_notes_schema_version") {
        return integer(m.notes_schema_version, true);
    }
    if (key == "platform") {
        return text(m.platform, kStringCap);
    }
    if (key == "architecture") {
        return text(m.architecture, kStringCap);
    }
    if (key == "channel") {
        return text(m.channel, kStringCap);
    }
    if (key == "version") {
        return text(m.version, kStringCap);
    }
    if (key == "package_url") {
        return text(m.package_url, kStringCap);
    }
    if (key == "package_sha256") {
        return text(m.package_sha256, kStringCap);
    }
    if (key == "release_notes_url") {
        return text(m.notes_url, kStringCap);
    }
    if (key == "release_notes_locale") {
        return text(m.notes_locale, kStringCap);
    }
    if (key == "release_notes") {
        return text(m.notes, kNotesCap);
    }
    // Unknown keys are read past and dropped, not stored.
    return reader.skip_value(0);
}

// The URL must start with the release-notes base and have at least one byte after it; that tail
// may hold no space, control byte, '#', '?' or backslash, while bytes above 0x7F pass.
bool is_release_notes_url(std::string_view url) {
    const std::string base = release_notes_base();
    if (url.size() <= base.size() || url.substr(0, base.size()) != base) {
        return false;
    }
    const std::string_view rest = url.substr(base.size());
    return std::none_of(rest.begin(), rest.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b <= 32 || c == '#' || c == '?' || c == '\\';
    });
}

bool members_valid(const Members& m) {
    // An absent optional compares unequal to any value, so a missing schema_version, platform,
    // architecture or channel fails here.
    if (m.schema_version != 1u || m.platform != "windows" || m.architecture != "x64" ||
        m.channel != "stable") {
        return false;
    }
    if (!m.version || !m.build || !m.package_url || !m.package_sha256 || !m.package_size) {
        return false;
    }
    // The cast keeps the value because read_member refused builds above INT32_MAX.
    const auto build = static_cast<std::int32_t>(*m.build);
    if (!is_version(*m.version) || build < 1) {
        return false;
    }
    if (*m.package_size < 1 || *m.package_size > kMaxPackageSize) {
        return false;
    }
    if (!is_canonical_package_url(*m.package_url, *m.version, build) ||
        !platform::is_sha256_hex(*m.package_sha256)) {
        return false;
    }
    if (m.notes_url && !is_release_notes_url(*m.notes_url)) {
        return false;
    }
    // The three notes members form one group: 0 present means no notes, 3 means notes, and 1 or 2
    // is invalid.
    const int notes_members =
        (m.notes_schema_version ? 1 : 0) + (m.notes_locale ? 1 : 0) + (m.notes ? 1 : 0);
    if (notes_members != 0 && notes_members != 3) {
        return false;
    }
    if (notes_members == 3) {
        if (*m.notes_schema_version != 1 || !is_manifest_language(*m.notes_locale)) {
            return false;
        }
        if (m.notes->empty() || m.notes->size() > kNotesCap || !is_clean_notes_text(*m.notes)) {
            return false;
        }
    }
    if (build > kLastLegacyBuild && notes_members == 0) {
        return false;
    }
    // The legacy pair must match its fixed URL, hash and size exactly, not just pass the general
    // checks.
    if (*m.version == "1.0.28" && build == kLastLegacyBuild) {
        if (*m.package_url != legacy_package_url() ||
            *m.package_sha256 != hosts::kLegacyPackageSha256 ||
            *m.package_size != hosts::kLegacyPackageSize) {
            return false;
        }
    }
    return true;
}

} // namespace

WindowsUpdateCheckResult parse_windows_update_manifest(std::string_view body,
                                                       std::int32_t running_build) {
    WindowsUpdateCheckResult invalid;
    invalid.status = WindowsUpdateCheckStatus::InvalidManifest;
    if (body.empty() || body.size() > kMaxManifestBytes || running_build <= 0) {
        return invalid;
    }
    platform::JsonReader reader(body, kManifestJson);
    Members members;
    std::vector<std::string> seen;
    // '}' is tested before the separator on each pass, so a closing brace ends the loop; "{}"
    // leaves every member empty and fails in members_valid, and a trailing comma fails at
    // read_string.
    for (bool first = true;; first = false) {
        if (reader.consume('}')) {
            break;
        }
        if (!reader.consume(first ? '{' : ',')) {
            return invalid;
        }
        std::string key;
        if (!reader.read_string(key, kStringCap)) {
            return invalid;
        }
        if (!reader.consume(':')) {
            return invalid;
        }
        // A repeated key is refused even when it is unknown; the search is linear over keys seen
        // so far.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            return invalid;
        }
        if (!read_member(reader, key, members)) {
            return invalid;
        }
        seen.push_back(std::move(key));
    }
    // Anything after the closing brace makes the manifest invalid.
    if (!reader.at_end() || !members_valid(members)) {
        return invalid;
    }

    WindowsUpdateCheckResult result;
    WindowsUpdateRelease& release = result.release;
    release.version = *members.version;
    release.build = static_cast<std::int32_t>(*members.build);
    release.package_url = *members.package_url;
    release.package_sha256 = *members.package_sha256;
    release.package_size = *members.package_size;
    release.release_notes_url = members.notes_url.value_or("");
    // Notes come as a group whose schema version must be 1, so the version is 1 exactly when notes
    // are present.
    release.release_notes_schema_version = members.notes ? 1 : 0;
    release.release_notes_locale = members.notes_locale.value_or("");
    release.release_notes = members.notes.value_or("");
    // Both sides are normalized first, so a published 2026100601 compares equal to a running
    // 202610061.
    const std::int32_t published = normalize_build_number(release.build);
    const std::int32_t running = normalize_build_number(running_build);
    if (published == running) {
        result.status = WindowsUpdateCheckStatus::UpToDate;
    } else if (published < running) {
        result.status = WindowsUpdateCheckStatus::ManifestOlder;
    } else {
        result.status = WindowsUpdateCheckStatus::UpdateAvailable;
    }
    return result;
}

// Only languages whose table row is marked for release notes count; a tag absent from the table
// gives false.
bool is_manifest_language(std::string_view tag) noexcept {
    return std::any_of(kUiLanguages.begin(), kUiLanguages.end(), [&](const UiLanguageInfo& row) {
        return row.release_notes && row.tag == tag;
    });
}

std::int32_t normalize_build_number(std::int32_t build) noexcept {
    return build == 2026100601 ? 202610061 : build;
}

// For version 1.2.3 build 40 the only accepted URL is the download base followed by
// "1.2.3/build-40/Velotrace-1.2.3-build-40-windows-x64.msi".
bool is_canonical_package_url(std::string_view url, std::string_view version, std::int32_t build) {
    const std::string base = download_base();
    if (build <= 0 || url.substr(0, base.size()) != base) {
        return false;
    }
    if (version == "1.0.28" && build == kLastLegacyBuild) {
        return url == legacy_package_url();
    }
    const std::string v(version);
    const std::string b = std::to_string(build);
    return url == base + v + "/build-" + b + "/Velotrace-" + v + "-build-" + b + "-windows-x64.msi";
}

// The build must be above the legacy build, so the legacy release is never installable; an
// exception while building strings gives false.
bool is_installable_release(const WindowsUpdateRelease& release) noexcept {
    try {
        return is_version(release.version) && release.build > kLastLegacyBuild &&
               release.package_size >= 1 && release.package_size <= kMaxPackageSize &&
               platform::is_sha256_hex(release.package_sha256) &&
               is_canonical_package_url(release.package_url, release.version, release.build);
    } catch (...) {
        return false;
    }
}

std::string package_url_for_route(const WindowsUpdateRelease& release,
                                  windows_http::NetworkRoute route) {
    if (!is_installable_release(release)) {
        return {};
    }
    // Only the Alternate route rewrites the URL; the others return it unchanged.
    if (route != windows_http::NetworkRoute::Alternate) {
        return release.package_url;
    }
    // The cut is exact because is_installable_release confirmed the URL starts with the download
    // base, which begins with this prefix; only the host changes, and the path is kept.
    const std::string prefix = std::string("https://") + hosts::kDownloadHost;
    return std::string("https://") + hosts::kAlternateApiHostUtf8 +
           release.package_url.substr(prefix.size());
}

} // namespace vtc
