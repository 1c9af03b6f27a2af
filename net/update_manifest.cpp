#include "net/update_manifest.h"

#include "net/hosts.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace vtc {
namespace {

constexpr std::size_t kStringCap = 2048;
constexpr std::size_t kNotesCap = 4096;
constexpr int kMaxSkipDepth = 8;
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

bool is_sha256_text(std::string_view digest) {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
               return is_digit(c) || (c >= 'a' && c <= 'f');
           });
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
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

} // namespace

// A cursor over the body that never reads past its end.
class ManifestJsonReader {
public:
    explicit ManifestJsonReader(std::string_view body) : text_(body) {}

    void skip_whitespace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool at_end() const { return pos_ >= text_.size(); }

    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    bool expect(char c) {
        if (!peek(c)) {
            return false;
        }
        ++pos_;
        return true;
    }

    bool read_string(std::string& out, std::size_t cap) {
        out.clear();
        skip_whitespace();
        if (!expect('"')) {
            return false;
        }
        for (;;) {
            if (at_end()) {
                return false;
            }
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b == '"') {
                ++pos_;
                return true;
            }
            if (b < 0x20) {
                return false;
            }
            if (b == '\\') {
                if (!read_escape(out)) {
                    return false;
                }
            } else if (!read_utf8(out)) {
                return false;
            }
            if (out.size() > cap) {
                return false;
            }
        }
    }

    bool read_unsigned(std::uint64_t& value) {
        skip_whitespace();
        if (at_end() || !is_digit(text_[pos_])) {
            return false;
        }
        if (text_[pos_] == '0' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1])) {
            return false;
        }
        value = 0;
        int digits = 0;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            if (++digits > 20) {
                return false;
            }
            const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return false;
            }
            value = value * 10 + digit;
            ++pos_;
        }
        return true;
    }

    bool skip_value(int depth) {
        if (depth > kMaxSkipDepth) {
            return false;
        }
        skip_whitespace();
        if (at_end()) {
            return false;
        }
        const char c = text_[pos_];
        if (c == '"') {
            std::string dropped;
            return read_string(dropped, kStringCap);
        }
        if (c == '-' || is_digit(c)) {
            return skip_number();
        }
        if (c == 'n' || c == 't' || c == 'f') {
            for (const std::string_view word : {"null", "true", "false"}) {
                if (text_.substr(pos_, word.size()) == word) {
                    pos_ += word.size();
                    return true;
                }
            }
            return false;
        }
        if (c == '{') {
            ++pos_;
            skip_whitespace();
            if (expect('}')) {
                return true;
            }
            for (;;) {
                std::string key;
                if (!read_string(key, kStringCap)) {
                    return false;
                }
                skip_whitespace();
                if (!expect(':') || !skip_value(depth + 1)) {
                    return false;
                }
                skip_whitespace();
                if (expect('}')) {
                    return true;
                }
                if (!expect(',')) {
                    return false;
                }
            }
        }
        if (c == '[') {
            ++pos_;
            skip_whitespace();
            if (expect(']')) {
                return true;
            }
            for (;;) {
                if (!skip_value(depth + 1)) {
                    return false;
                }
                skip_whitespace();
                if (expect(']')) {
                    return true;
                }
                if (!expect(',')) {
                    return false;
                }
            }
        }
        return false;
    }

private:
    bool read_hex4(std::uint32_t& value) {
        if (text_.size() - pos_ < 4) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            std::uint32_t digit = 0;
            if (is_digit(c)) {
                digit = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            value = value * 16 + digit;
        }
        return true;
    }

    bool read_escape(std::string& out) {
        ++pos_; // the backslash
        if (at_end()) {
            return false;
        }
        const char c = text_[pos_++];
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        std::uint32_t unit = 0;
        if (!read_hex4(unit)) {
            return false;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return false;
            }
            pos_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        return true;
    }

    bool read_utf8(std::string& out) {
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        std::size_t length = 1;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text_.size() - pos_ < length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto b = static_cast<unsigned char>(text_[pos_ + i]);
            const unsigned char min = i == 1 ? low : 0x80;
            const unsigned char max = i == 1 ? high : 0xBF;
            if (b < min || b > max) {
                return false;
            }
        }
        out.append(text_.substr(pos_, length));
        pos_ += length;
        return true;
    }

    bool skip_digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            ++pos_;
        }
        return pos_ > start;
    }

    bool skip_number() {
        expect('-');
        if (expect('0')) {
            if (pos_ < text_.size() && is_digit(text_[pos_])) {
                return false;
            }
        } else if (!skip_digits()) {
            return false;
        }
        if (expect('.') && !skip_digits()) {
            return false;
        }
        if (peek('e') || peek('E')) {
            ++pos_;
            if (!expect('+')) {
                expect('-');
            }
            if (!skip_digits()) {
                return false;
            }
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

namespace {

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

bool read_member(ManifestJsonReader& reader, const std::string& key, Members& m) {
    constexpr std::uint64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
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
    return reader.skip_value(0);
}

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
    if (m.schema_version != 1u || m.platform != "windows" || m.architecture != "x64" ||
        m.channel != "stable") {
        return false;
    }
    if (!m.version || !m.build || !m.package_url || !m.package_sha256 || !m.package_size) {
        return false;
    }
    const auto build = static_cast<std::int32_t>(*m.build);
    if (!is_version(*m.version) || build < 1) {
        return false;
    }
    if (*m.package_size < 1 || *m.package_size > kMaxPackageSize) {
        return false;
    }
    if (!is_canonical_package_url(*m.package_url, *m.version, build) ||
        !is_sha256_text(*m.package_sha256)) {
        return false;
    }
    if (m.notes_url && !is_release_notes_url(*m.notes_url)) {
        return false;
    }
    const int notes_members =
        (m.notes_schema_version ? 1 : 0) + (m.notes_locale ? 1 : 0) + (m.notes ? 1 : 0);
    if (notes_members != 0 && notes_members != 3) {
        return false;
    }
    if (notes_members == 3) {
        const std::string& locale = *m.notes_locale;
        if (*m.notes_schema_version != 1 ||
            (locale != "en" && locale != "zh-Hans" && locale != "zh-Hant" && locale != "ja")) {
            return false;
        }
        if (m.notes->empty() || m.notes->size() > kNotesCap || !is_clean_notes_text(*m.notes)) {
            return false;
        }
    }
    if (build > kLastLegacyBuild && notes_members == 0) {
        return false;
    }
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
    ManifestJsonReader reader(body);
    Members members;
    std::vector<std::string> seen;
    for (bool first = true;; first = false) {
        reader.skip_whitespace();
        if (reader.peek('}')) {
            reader.expect('}');
            break;
        }
        if (!reader.expect(first ? '{' : ',')) {
            return invalid;
        }
        std::string key;
        if (!reader.read_string(key, kStringCap)) {
            return invalid;
        }
        reader.skip_whitespace();
        if (!reader.expect(':')) {
            return invalid;
        }
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            return invalid;
        }
        if (!read_member(reader, key, members)) {
            return invalid;
        }
        seen.push_back(std::move(key));
    }
    reader.skip_whitespace();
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
    release.release_notes_schema_version = members.notes ? 1 : 0;
    release.release_notes_locale = members.notes_locale.value_or("");
    release.release_notes = members.notes.value_or("");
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

std::int32_t normalize_build_number(std::int32_t build) noexcept {
    return build == 2026100601 ? 202610061 : build;
}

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

bool is_installable_release(const WindowsUpdateRelease& release) noexcept {
    try {
        return is_version(release.version) && release.build > kLastLegacyBuild &&
               release.package_size >= 1 && release.package_size <= kMaxPackageSize &&
               is_sha256_text(release.package_sha256) &&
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
    if (route != windows_http::NetworkRoute::Alternate) {
        return release.package_url;
    }
    const std::string prefix = std::string("https://") + hosts::kDownloadHost;
    return std::string("https://") + hosts::kAlternateApiHostUtf8 +
           release.package_url.substr(prefix.size());
}

} // namespace vtc
