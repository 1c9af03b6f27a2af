/*
 * Builds manifest JSON text for tests from an ordered list of member names paired with raw JSON
 * values, so a test can drop, replace or reorder members before serialising. manifest_members
 * gives a valid default whose package and release-notes URLs point at hosts from net/hosts.h, and
 * manifest_json joins any list into one object without escaping.
 */
#pragma once

// Manifest documents for tests: members as raw JSON text, in order.

#include "net/hosts.h"

#include <string>
#include <utility>
#include <vector>

namespace vtc::test {

using ManifestMembers = std::vector<std::pair<std::string, std::string>>;

// Only wraps the text in quotes; nothing is escaped, so the text must already be valid JSON string
// content.
inline std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Version "1.2.3" and build 45 give a URL on the download host with path segments "1.2.3" and
// "build-45", ending in "-1.2.3-build-45-windows-x64.msi".
inline std::string package_url(const std::string& version, int build) {
    const std::string b = std::to_string(build);
    return std::string("https://") + hosts::kDownloadHost + "/velotrace/" + version + "/build-" +
           b + "/Velotrace-" + version + "-build-" + b + "-windows-x64.msi";
}

// A valid manifest of this version and build, with release notes.
inline ManifestMembers manifest_members(const std::string& version = "1.2.3", int build = 45) {
    return {
        {"schema_version", "1"},
        {"platform", quoted("windows")},
        {"architecture", quoted("x64")},
        {"channel", quoted("stable")},
        {"version", quoted(version)},
        {"build", std::to_string(build)},
        {"package_url", quoted(package_url(version, build))},
        {"package_sha256", quoted(std::string(64, 'a'))},
        {"package_size", "123456"},
        {"release_notes_url",
         quoted(std::string("https://") + hosts::kPrimaryApiHostUtf8 + "/velotrace/notes/1.2.3")},
        {"release_notes_schema_version", "1"},
        {"release_notes_locale", quoted("en")},
        {"release_notes", quoted("Faster gauges.\\nFixes.")},
    };
}

inline std::string manifest_json(const ManifestMembers& members) {
    std::string text = "{";
    // Every member except the first gets a leading comma, so two members give {"a":1,"b":2}.
    for (std::size_t i = 0; i < members.size(); ++i) {
        text += (i == 0 ? "" : ",") + quoted(members[i].first) + ":" + members[i].second;
    }
    return text + "}";
}

} // namespace vtc::test
