/*
 * Drives the Windows update-manifest parser with table cases and checks the status it returns for
 * a given running build. Each case edits the member list from manifest_members and serialises it
 * with manifest_json. The helpers take their lists by value and return edited copies, so every
 * case starts from the same valid members. Further tests check three things: that the accepted
 * release-notes languages are the languages the manifest is asked in, that a parsed release
 * carries every field, and how the package address is picked per network route and build numbers
 * are normalised.
 */
#include "net/hosts.h"
#include "net/update_manifest.h"
#include "net/update_transport.h"
#include "tests/net/manifest_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vtc::WindowsUpdateCheckStatus;
using vtc::test::manifest_json;
using vtc::test::manifest_members;
using vtc::test::ManifestMembers;
using vtc::test::quoted;

// Replaces the value of the first member whose key matches and returns at once; a key not present
// is appended at the end. Values are raw JSON text, so string values must be wrapped with quoted
// while numbers, null or arrays go in as written.
ManifestMembers with(ManifestMembers members, const std::string& key, const std::string& value) {
    for (auto& [k, v] : members) {
        if (k == key) {
            v = value;
            return members;
        }
    }
    members.emplace_back(key, value);
    return members;
}

// Removes every member with that key, not only the first. The list is a by-value copy, so the
// caller's list stays unchanged.
ManifestMembers without(ManifestMembers members, const std::string& key) {
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
    return members;
}

// Drops the schema version, locale and text of the release notes in one step, for the cases that
// need a manifest without those three members.
ManifestMembers without_notes(ManifestMembers members) {
    for (const char* key :
         {"release_notes_schema_version", "release_notes_locale", "release_notes"}) {
        members = without(members, key);
    }
    return members;
}

// Builds depth opening brackets, the number 1 and depth closing brackets, so depth 3 gives
// [[[1]]]. The cases show that 8 levels are accepted for an unknown value and 9 are rejected.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Pads a valid manifest with trailing spaces to exactly size bytes. Whitespace after the object is
// accepted, so only the total length decides the 16384 and 16385 cases. resize would cut the JSON
// if size were below the manifest's own length.
std::string padded(std::size_t size) {
    std::string text = manifest_json(manifest_members());
    text.resize(size, ' ');
    return text;
}

// The default manifest publishes build 45, as FillsTheRelease confirms. Running 45 therefore gives
// UpToDate, 44 gives UpdateAvailable and 46 gives ManifestOlder, while running 0 is rejected as
// invalid rather than compared.
TEST(UpdateManifest, DocumentRules) {
    constexpr auto kInvalid = WindowsUpdateCheckStatus::InvalidManifest;
    constexpr auto kUpToDate = WindowsUpdateCheckStatus::UpToDate;
    const ManifestMembers valid = manifest_members();
    // Release-notes addresses must sit under this base on the primary API host. The base alone is
    // rejected, and so is any address with a query, fragment, backslash or space.
    const std::string notes_base =
        std::string("https://") + vtc::hosts::kPrimaryApiHostUtf8 + "/velotrace/";
    // Address of the legacy package. It is accepted only together with the legacy digest and size
    // from hosts, for version 1.0.28 build 29; the same release at its canonical address is
    // rejected.
    const std::string legacy_url = std::string("https://") + vtc::hosts::kDownloadHost +
                                   "/velotrace/1.0.28/Velotrace-1.0.28-windows-x64.msi";
    struct Case {
        const char* name;
        std::string body;
        WindowsUpdateCheckStatus status;
        // Running build the body is checked against; the default 45 matches the build of the
        // default manifest.
        std::int32_t running = 45;
    };
    const Case cases[] = {
        {"valid", manifest_json(valid), kUpToDate},
        {"newer published", manifest_json(valid), WindowsUpdateCheckStatus::UpdateAvailable, 44},
        {"older published", manifest_json(valid), WindowsUpdateCheckStatus::ManifestOlder, 46},
        {"running build 0", manifest_json(valid), kInvalid, 0},
        {"16384 bytes", padded(16384), kUpToDate},
        {"16385 bytes", padded(16385), kInvalid},
        {"empty", "", kInvalid},
        {"byte order mark", "\xEF\xBB\xBF" + manifest_json(valid), kInvalid},
        {"empty object", "{}", kInvalid},
        {"trailing comma", manifest_json(valid).insert(manifest_json(valid).size() - 1, ","),
         kInvalid},
        {"text after the object", manifest_json(valid) + " x", kInvalid},
        {"whitespace around", " \t\r\n" + manifest_json(valid) + "\n", kUpToDate},
        {"build twice", manifest_json(valid).insert(1, "\"build\":45,"), kInvalid},
        {"build twice, escaped", manifest_json(valid).insert(1, "\"bu\\u0069ld\":45,"), kInvalid},
        {"unknown key twice", manifest_json(valid).insert(1, "\"x\":1,\"x\":2,"), kInvalid},
        {"unknown 3000-char string",
         manifest_json(with(valid, "x", quoted(std::string(3000, 'a')))), kInvalid},
        {"unknown nine nested arrays", manifest_json(with(valid, "x", nested_arrays(9))), kInvalid},
        {"unknown eight nested arrays", manifest_json(with(valid, "x", nested_arrays(8))),
         kUpToDate},
        {"unknown number", manifest_json(with(valid, "x", "1.5e-3")), kUpToDate},
        {"unknown null", manifest_json(with(valid, "x", "null")), kUpToDate},
        {"unknown empty array", manifest_json(with(valid, "x", "[]")), kUpToDate},
        {"unknown object", manifest_json(with(valid, "x", "{\"a\":{\"a\":[true,false]}}")),
         kUpToDate},
        {"unknown bad number", manifest_json(with(valid, "x", "01")), kInvalid},
        {"build 7.0", manifest_json(with(valid, "build", "45.0")), kInvalid},
        {"build -7", manifest_json(with(valid, "build", "-45")), kInvalid},
        {"build as text", manifest_json(with(valid, "build", "\"45\"")), kInvalid},
        {"build 07", manifest_json(with(valid, "build", "045")), kInvalid},
        {"build above int32", manifest_json(with(valid, "build", "2147483648")), kInvalid},
        {"size at most", manifest_json(with(valid, "package_size", "536870912")), kUpToDate},
        {"size over", manifest_json(with(valid, "package_size", "536870913")), kInvalid},
        {"size 0", manifest_json(with(valid, "package_size", "0")), kInvalid},
        {"size above 64 bits", manifest_json(with(valid, "package_size", "18446744073709551616")),
         kInvalid},
        {"schema 2", manifest_json(with(valid, "schema_version", "2")), kInvalid},
        {"platform", manifest_json(with(valid, "platform", quoted("Windows"))), kInvalid},
        {"architecture", manifest_json(with(valid, "architecture", quoted("arm64"))), kInvalid},
        {"channel", manifest_json(with(valid, "channel", quoted("beta"))), kInvalid},
        {"no version", manifest_json(without(valid, "version")), kInvalid},
        {"no digest", manifest_json(without(valid, "package_sha256")), kInvalid},
        {"uppercase digest",
         manifest_json(with(valid, "package_sha256", quoted(std::string(64, 'A')))), kInvalid},
        {"short digest", manifest_json(with(valid, "package_sha256", quoted(std::string(63, 'a')))),
         kInvalid},
        {"wrong package address",
         manifest_json(with(valid, "package_url", quoted(vtc::test::package_url("1.2.3", 46)))),
         kInvalid},
        {"null notes address", manifest_json(with(valid, "release_notes_url", "null")), kInvalid},
        {"no notes address", manifest_json(without(valid, "release_notes_url")), kUpToDate},
        {"notes address exactly the base",
         manifest_json(with(valid, "release_notes_url", quoted(notes_base))), kInvalid},
        {"notes address with query",
         manifest_json(with(valid, "release_notes_url", quoted(notes_base + "n?x=1"))), kInvalid},
        {"notes address with fragment",
         manifest_json(with(valid, "release_notes_url", quoted(notes_base + "n#x"))), kInvalid},
        {"notes address with backslash",
         manifest_json(with(valid, "release_notes_url", quoted(notes_base + "n\\\\x"))), kInvalid},
        {"notes address with space",
         manifest_json(with(valid, "release_notes_url", quoted(notes_base + "n x"))), kInvalid},
        {"build 30 without notes", manifest_json(without_notes(manifest_members("1.2.3", 30))),
         kInvalid, 30},
        {"notes without schema", manifest_json(without(valid, "release_notes_schema_version")),
         kInvalid},
        {"notes locale", manifest_json(with(valid, "release_notes_locale", quoted("de"))),
         kInvalid},
        {"notes escapes", manifest_json(with(valid, "release_notes", quoted("a\\r\\n\\tb"))),
         kUpToDate},
        {"notes raw line break", manifest_json(with(valid, "release_notes", quoted("a\nb"))),
         kInvalid},
        {"notes raw tab", manifest_json(with(valid, "release_notes", quoted("a\tb"))), kInvalid},
        {"notes U+0085", manifest_json(with(valid, "release_notes", quoted("a\\u0085b"))),
         kInvalid},
        {"notes raw U+0085", manifest_json(with(valid, "release_notes", quoted("a\xC2\x85"))),
         kInvalid},
        {"notes bell", manifest_json(with(valid, "release_notes", quoted("a\\u0007"))), kInvalid},
        {"notes NUL", manifest_json(with(valid, "release_notes", quoted("a\\u0000"))), kInvalid},
        {"notes empty", manifest_json(with(valid, "release_notes", quoted(""))), kInvalid},
        {"notes 4096 bytes",
         manifest_json(with(valid, "release_notes", quoted(std::string(4096, 'n')))), kUpToDate},
        {"notes 4097 bytes",
         manifest_json(with(valid, "release_notes", quoted(std::string(4097, 'n')))), kInvalid},
        {"notes surrogate pair", manifest_json(with(valid, "release_notes", "\"\\ud83d\\ude00\"")),
         kUpToDate},
        {"notes lone low surrogate", manifest_json(with(valid, "release_notes", "\"\\ude00\"")),
         kInvalid},
        {"notes high surrogate alone", manifest_json(with(valid, "release_notes", "\"\\ud83dx\"")),
         kInvalid},
        {"notes overlong UTF-8", manifest_json(with(valid, "release_notes", "\"\xC0\xAF\"")),
         kInvalid},
        {"notes cut UTF-8", manifest_json(with(valid, "release_notes", "\"\xE6\x97\"")), kInvalid},
        {"notes Chinese",
         manifest_json(with(valid, "release_notes", quoted("\xE6\x9B\xB4\xE6\x96\xB0"))),
         kUpToDate},
        {"version 1.02.3", manifest_json(manifest_members("1.02.3", 45)), kInvalid},
        {"version 1.2", manifest_json(manifest_members("1.2", 45)), kInvalid},
        {"version 1.2.3.4", manifest_json(manifest_members("1.2.3.4", 45)), kInvalid},
        {"version 0.9.12", manifest_json(manifest_members("0.9.12", 45)), kUpToDate},
        {"legacy at its canonical address",
         manifest_json(without_notes(manifest_members("1.0.28", 29))), kInvalid, 29},
        {"legacy at the legacy address",
         manifest_json(without_notes(
             with(with(with(manifest_members("1.0.28", 29), "package_url", quoted(legacy_url)),
                       "package_sha256", quoted(vtc::hosts::kLegacyPackageSha256)),
                  "package_size", std::to_string(vtc::hosts::kLegacyPackageSize)))),
         kUpToDate, 29},
        {"1.0.27 build 29 without notes",
         manifest_json(without_notes(manifest_members("1.0.27", 29))), kUpToDate, 29},
        {"published alias", manifest_json(manifest_members("1.2.3", 2026100601)), kUpToDate,
         202610061},
        {"running alias", manifest_json(manifest_members("1.2.3", 202611281)),
         WindowsUpdateCheckStatus::UpdateAvailable, 2026100601},
    };
    // Parsing alone never sets http_status, so it must stay 0 for every case. A rejected manifest
    // must also leave the release version empty.
    for (const auto& c : cases) {
        const auto result = vtc::parse_windows_update_manifest(c.body, c.running);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.http_status, 0) << c.name;
        if (result.status == kInvalid) {
            EXPECT_TRUE(result.release.version.empty()) << c.name;
        }
    }
}

// The languages the release notes may come in are the languages the manifest is asked for in.
TEST(UpdateManifest, OneListOfLanguages) {
    // Tags match exactly and case-sensitively: only en, zh-Hans, zh-Hant and ja pass, while EN,
    // bare zh, region forms and the empty string fail.
    const struct {
        const char* tag;
        bool manifest_language;
    } cases[] = {
        {"en", true},     {"zh-Hans", true}, {"zh-Hant", true}, {"ja", true},  {"de", false},
        {"fr", false},    {"it", false},     {"ko", false},     {"EN", false}, {"zh", false},
        {"zh-CN", false}, {"zh-TW", false},  {"ja-JP", false},  {"", false},
    };
    for (const auto& c : cases) {
        const auto result = vtc::parse_windows_update_manifest(
            manifest_json(with(manifest_members(), "release_notes_locale", quoted(c.tag))), 45);
        EXPECT_EQ(result.status, c.manifest_language ? WindowsUpdateCheckStatus::UpToDate
                                                     : WindowsUpdateCheckStatus::InvalidManifest)
            << c.tag;
        // For a rejected tag, both manifest_language_code and the transport fall back to en.
        // Accepted tags come back unchanged, widened byte by byte into a wstring for the code.
        const std::string asked = c.manifest_language ? c.tag : "en";
        EXPECT_EQ(vtc::manifest_language_code(c.tag), std::wstring(asked.begin(), asked.end()))
            << c.tag;
        // The transport is built from the tag only to read back the language it would ask for.
        EXPECT_EQ(vtc::WindowsUpdateHttpTransport(c.tag).language(), asked) << c.tag;
    }
}

// Running 44 against published 45 makes the release available, so every filled field can be
// checked. is_installable_release holds for this release, unlike for the legacy copy in the next
// test.
TEST(UpdateManifest, FillsTheRelease) {
    const auto result = vtc::parse_windows_update_manifest(manifest_json(manifest_members()), 44);
    ASSERT_EQ(result.status, WindowsUpdateCheckStatus::UpdateAvailable);
    const auto& release = result.release;
    EXPECT_EQ(release.version, "1.2.3");
    EXPECT_EQ(release.build, 45);
    EXPECT_EQ(release.package_url, vtc::test::package_url("1.2.3", 45));
    EXPECT_EQ(release.package_size, 123456u);
    EXPECT_EQ(release.release_notes_schema_version, 1);
    EXPECT_EQ(release.release_notes_locale, "en");
    EXPECT_EQ(release.release_notes, "Faster gauges.\nFixes.");
    EXPECT_TRUE(vtc::is_installable_release(release));
}

TEST(UpdateManifest, PackageAddressPerRoute) {
    const auto release =
        vtc::parse_windows_update_manifest(manifest_json(manifest_members()), 45).release;
    using vtc::windows_http::NetworkRoute;
    EXPECT_EQ(vtc::package_url_for_route(release, NetworkRoute::Primary), release.package_url);
    // The alternate route keeps the path and file name but uses the alternate API host; the build
    // appears both in the folder and in the file name.
    EXPECT_EQ(vtc::package_url_for_route(release, NetworkRoute::Alternate),
              std::string("https://") + vtc::hosts::kAlternateApiHostUtf8 +
                  "/velotrace/1.2.3/build-45/Velotrace-1.2.3-build-45-windows-x64.msi");

    // A copy rewritten to 1.0.27 build 29 at its canonical address is not installable, and
    // package_url_for_route gives an empty string for it on either route.
    auto legacy = release;
    legacy.version = "1.0.27";
    legacy.build = 29;
    legacy.package_url = vtc::test::package_url("1.0.27", 29);
    EXPECT_FALSE(vtc::is_installable_release(legacy));
    EXPECT_EQ(vtc::package_url_for_route(legacy, NetworkRoute::Primary), "");
    EXPECT_EQ(vtc::package_url_for_route(legacy, NetworkRoute::Alternate), "");
    // A canonical address must match both the version and the build it was made for, so build 0
    // fails even though the version matches.
    EXPECT_TRUE(vtc::is_canonical_package_url(vtc::test::package_url("1.2.3", 45), "1.2.3", 45));
    EXPECT_FALSE(vtc::is_canonical_package_url(vtc::test::package_url("1.2.3", 45), "1.2.3", 0));
    // normalize_build_number maps 2026100601 to 202610061, while a small build such as 45 passes
    // through unchanged.
    EXPECT_EQ(vtc::normalize_build_number(2026100601), 202610061);
    EXPECT_EQ(vtc::normalize_build_number(45), 45);
}

} // namespace
