/*
 * Maps language tags to a UI language in kUiLanguages, with English as the fallback. The tags come
 * from the host locale, the VTC_LANGUAGE variable and imported data. Locales and imported tags
 * first match a language's host tags whole, then by their first subtag or a language-tag prefix. A
 * VTC_LANGUAGE value is tried in order against host-primary two-letter codes, exact display tags
 * and the longest display prefix. Detection prefers VTC_LANGUAGE, decoded from UTF-8 to UTF-16 and
 * limited in length, over the user's preferred UI language, and any exception gives English.
 */
#include "i18n/language_tags.h"

#include "platform/encoding/utf8.h"
#include "platform/system/regional.h"

#include <cstdlib>
#include <string>

namespace vtc {

namespace {

// A decoded tag of 31 UTF-16 units is accepted; one of 32 units falls back to the locale.
constexpr std::size_t kLanguageEnvLimit = 32; // UTF-16 units, with the terminator

char16_t ascii_lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Lower case, '-' between subtags.
std::string normalized_tag(std::string_view tag) {
    std::string out;
    out.reserve(tag.size());
    // Underscores become hyphens and only A to Z are lowered, while other bytes pass unchanged.
    // For example, "en_GB" becomes "en-gb".
    for (const char c : tag) {
        out += c == '_' ? '-' : static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool is_host_tag_of(const UiLanguageInfo& info, std::string_view tag) {
    for (const std::string_view host_tag : info.host_tags) {
        // Empty host tags in the table are skipped, so an empty tag never matches.
        if (!host_tag.empty() && host_tag == tag) {
            return true;
        }
    }
    return false;
}

// The language one of whose tags is exactly `tag`.
const UiLanguageInfo* language_with_host_tag(std::string_view tag) {
    for (const UiLanguageInfo& info : kUiLanguages) {
        if (is_host_tag_of(info, tag)) {
            return &info;
        }
    }
    return nullptr;
}

bool same_ascii(char16_t c, char ascii) {
    // The cast through unsigned char keeps a byte above 0x7F from sign-extending before the
    // comparison.
    return c == static_cast<char16_t>(static_cast<unsigned char>(ascii));
}

bool starts_with(std::u16string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (!same_ascii(text[i], prefix[i])) {
            return false;
        }
    }
    return true;
}

std::u16string utf16_of(const std::u32string& code_points) {
    std::u16string text;
    for (const char32_t c : code_points) {
        if (c > 0xFFFF) {
            // Code points above 0xFFFF become a surrogate pair. For example, U+1F600 minus 0x10000
            // is 0xF600, which gives 0xD83D and 0xDE00.
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<char16_t>(c);
        }
    }
    return text;
}

} // namespace

UiLanguage parse_language_tag(std::u16string_view tag) noexcept {
    const std::size_t n = tag.size();
    // A two-unit tag, or one whose third unit is '-' or '_', is matched case-folded by its first
    // two units against host-primary languages only.
    if (n >= 2 && (n == 2 || tag[2] == u'-' || tag[2] == u'_')) {
        for (const UiLanguageInfo& info : kUiLanguages) {
            if (info.host_primary && same_ascii(ascii_lower(tag[0]), info.tag[0]) &&
                same_ascii(ascii_lower(tag[1]), info.tag[1])) {
                return info.language;
            }
        }
    }
    for (const UiLanguageInfo& info : kUiLanguages) {
        for (const std::string_view exact : info.display_tags) {
            // Equal length plus a matching prefix means an exact, case-sensitive match.
            if (!exact.empty() && n == exact.size() && starts_with(tag, exact)) {
                return info.language;
            }
        }
    }
    // The longest display prefix wins, and a tie keeps the first language found. With no match,
    // the result is English.
    UiLanguage longest = kUiEnglish;
    std::size_t longest_size = 0;
    for (const UiLanguageInfo& info : kUiLanguages) {
        for (const std::string_view prefix : info.display_prefixes) {
            if (prefix.size() > longest_size && starts_with(tag, prefix)) {
                longest = info.language;
                longest_size = prefix.size();
            }
        }
    }
    return longest;
}

UiLanguage ui_language_from_locale(std::string_view locale) {
    // Anything after '.' or '@' is dropped, so "de_DE.UTF-8" is tried as "de-de". If no whole host
    // tag matches, "de", the part before the first hyphen, is tried.
    const std::string tag = normalized_tag(locale.substr(0, locale.find_first_of(".@")));
    if (const UiLanguageInfo* info = language_with_host_tag(tag)) {
        return info->language;
    }
    const UiLanguageInfo* info =
        language_with_host_tag(std::string_view(tag).substr(0, tag.find('-')));
    return info != nullptr ? info->language : kUiEnglish;
}

UiLanguage detect_ui_language(const platform::EnvironmentLookup& lookup) noexcept {
    try {
        if (const char* value = lookup("VTC_LANGUAGE"); value != nullptr) {
            const std::string_view bytes(value);
            std::u32string code_points;
            if (platform::decode_utf8(bytes, code_points)) {
                const std::u16string tag = utf16_of(code_points);
                // An empty value, or a decoded tag of 32 units or more, falls through to the
                // locale.
                if (!tag.empty() && tag.size() < kLanguageEnvLimit) {
                    return parse_language_tag(tag);
                }
            } else if (bytes.size() < kLanguageEnvLimit) {
                // Not text at all: it names no language, and still decides.
                return kUiEnglish;
            }
        }
        return ui_language_from_locale(platform::user_preferred_ui_language(lookup));
    } catch (...) {
        return kUiEnglish;
    }
}

UiLanguage detect_ui_language() noexcept {
    return detect_ui_language([](const char* name) -> const char* { return std::getenv(name); });
}

UiLanguage import_language_for_tag(std::string_view tag) {
    const std::string normalized = normalized_tag(tag);
    if (const UiLanguageInfo* info = language_with_host_tag(normalized)) {
        return info->language;
    }
    // When no host tag matches exactly, a language wins if its own tag plus "-" begins the
    // normalized tag. For example, "EN_us" becomes "en-us" and matches the own tag "en".
    for (const UiLanguageInfo& info : kUiLanguages) {
        const std::string own = normalized_tag(info.tag) + "-";
        if (normalized.starts_with(own)) {
            return info.language;
        }
    }
    return kUiEnglish;
}

} // namespace vtc
