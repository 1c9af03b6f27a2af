/*
 * Works out the plug-in's interface language and looks texts up in the translation table.
 * resolve_ui_language takes "VTC_RESOLVE_LANGUAGE" when it is set. Otherwise it reads the tail of
 * the first host log file that yields any bytes, where the last line of an accepted shape names
 * the language. Any exception gives English. current_ui_language caches that result, and the
 * translate family maps an English key to its cell in that language's column, or returns the key
 * itself.
 */
#include "i18n/ui_language.h"

#include "i18n/translation_table.h"
#include "platform/files/small_file.h"
#include "platform/system/host_logs.h"

#include <array>
#include <cstdlib>
#include <optional>

namespace vtc {

namespace {

constexpr std::size_t kLogTailBytes = 4 * 1024 * 1024;
// The length of kLanguagePrefix, so a shorter line cannot hold it.
constexpr std::size_t kShortestLogLine = 23;
constexpr std::size_t kLongestLogLine = 1024;
constexpr std::string_view kLanguagePrefix = "UI language is set to \"";
constexpr std::string_view kSystemLanguageInfix = "\", and system language is \"";

std::optional<std::string> read_environment_variable(const platform::EnvironmentLookup& lookup,
                                                     const char* name) {
    try {
        const char* value = lookup(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    } catch (...) {
        return std::nullopt;
    }
}

// Compares exactly, with case, against each row's tag, so "zh-hans" gives English; a set variable
// decides even then, and no log is read.
UiLanguage language_from_environment_tag(std::string_view tag) {
    for (const UiLanguageInfo& info : kUiLanguages) {
        if (tag == info.tag) {
            return info.language;
        }
    }
    return kUiEnglish;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The tag of one log line, when the line has one of the two accepted shapes.
std::optional<std::string_view> host_tag_of_line(std::string_view line) {
    // Accepts `UI language is set to "fr".` and `UI language is set to "Auto", and system language
    // is "de_DE".`, with anything before the prefix and nothing after the final `".`; for "Auto"
    // the system tag is returned.
    const auto start = line.find(kLanguagePrefix);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const auto tag_begin = start + kLanguagePrefix.size();
    const auto tag_end = line.find('"', tag_begin);
    if (tag_end == std::string_view::npos) {
        return std::nullopt;
    }
    const auto tag = line.substr(tag_begin, tag_end - tag_begin);
    if (!internal::is_host_language_tag(tag)) {
        return std::nullopt;
    }
    const auto rest = line.substr(tag_end);
    if (tag != "Auto") {
        return rest == "\"." ? std::optional(tag) : std::nullopt;
    }
    if (!rest.starts_with(kSystemLanguageInfix)) {
        return std::nullopt;
    }
    const auto system_begin = tag_end + kSystemLanguageInfix.size();
    const auto system_end = line.find('"', system_begin);
    if (system_end == std::string_view::npos) {
        return std::nullopt;
    }
    const auto system_tag = line.substr(system_begin, system_end - system_begin);
    if (!internal::is_host_language_tag(system_tag) || line.substr(system_end) != "\".") {
        return std::nullopt;
    }
    return system_tag;
}

} // namespace

namespace internal {

std::size_t translation_row_count() {
    return kTranslationTable.size();
}

std::string_view translation_cell(std::size_t row, UiLanguage column) {
    return kTranslationTable.at(row).cells.at(static_cast<std::size_t>(column));
}

// 1 to 32 bytes of ASCII letters, digits, '_' and '-'; "Auto" passes too.
bool is_host_language_tag(std::string_view tag) {
    if (tag.empty() || tag.size() > 32) {
        return false;
    }
    for (char c : tag) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Rows are tried in table order on the lowered tag with '_' made '-': a host_primary row matches
// on the part before the first '-', any other needs an exact non-empty host tag. So "de_CH" is
// German, "ZH_tw" Traditional Chinese, and "zh-Hant-MO" or "en-US" fall through to English, which
// no row matches.
UiLanguage ui_language_from_host_tag(std::string_view tag) {
    std::string t(tag);
    for (char& c : t) {
        c = c == '_' ? '-' : ascii_lower(c);
    }
    const auto primary = std::string_view(t).substr(0, t.find('-'));
    for (const UiLanguageInfo& info : kUiLanguages) {
        if (info.host_primary) {
            if (primary == info.host_tags[0]) {
                return info.language;
            }
            continue;
        }
        for (const std::string_view host_tag : info.host_tags) {
            if (!host_tag.empty() && t == host_tag) {
                return info.language;
            }
        }
    }
    return kUiEnglish;
}

// The last accepted line wins, even when it names English; no such line gives English.
UiLanguage language_from_host_log(std::string_view text) {
    UiLanguage result = kUiEnglish;
    std::size_t begin = 0;
    // "<=" reads a last line that lacks '\n'; a trailing '\n' yields one empty line before begin
    // passes the size.
    while (begin <= text.size()) {
        auto end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        auto line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() >= kShortestLogLine && line.size() <= kLongestLogLine) {
            if (const auto tag = host_tag_of_line(line)) {
                result = ui_language_from_host_tag(*tag);
            }
        }
        begin = end + 1;
    }
    return result;
}

std::string read_file_tail(const std::filesystem::path& path) {
    return platform::read_file_tail(path, kLogTailBytes);
}

// The first log with a non-empty tail decides even without a language line; later files are not
// read.
UiLanguage resolve_ui_language(const platform::EnvironmentLookup& lookup) {
    try {
        if (const auto tag = read_environment_variable(lookup, "VTC_RESOLVE_LANGUAGE")) {
            return language_from_environment_tag(*tag);
        }
        for (const auto& path : platform::host_language_log_files(lookup)) {
            const auto tail = read_file_tail(path);
            if (!tail.empty()) {
                return language_from_host_log(tail);
            }
        }
    } catch (...) {
    }
    return kUiEnglish;
}

} // namespace internal

UiLanguage resolve_ui_language() {
    return internal::resolve_ui_language(
        [](const char* name) -> const char* { return std::getenv(name); });
}

UiLanguage current_ui_language() {
    // Initialised once, so later changes to the environment or the logs are not seen.
    static const UiLanguage language = resolve_ui_language();
    return language;
}

// English and values outside the table skip the search; otherwise the first row whose English cell
// equals the key decides.
std::string_view translate(UiLanguage language, std::string_view key) {
    if (!is_translated_language(language)) {
        return key;
    }
    for (const auto& row : kTranslationTable) {
        if (row.cells[0] == key) {
            return row.cells[static_cast<std::size_t>(language)];
        }
    }
    return key;
}

std::string translate_current(std::string_view key) {
    return std::string(translate(current_ui_language(), key));
}

std::string_view translate_current_view(std::string_view key) {
    return translate(current_ui_language(), key);
}

// A message missing from the table, or translated to the same bytes, is replaced by the fallback's
// translation, except in English.
std::string translate_or_fallback(UiLanguage language, std::string_view message,
                                  std::string_view fallback) {
    const auto translated = translate(language, message);
    if (language == kUiEnglish || translated != message) {
        return std::string(translated);
    }
    return std::string(translate(language, fallback));
}

// For English current_text is returned even when empty.
std::string localized_default_text(UiLanguage language, std::string_view english_source,
                                   std::string_view current_text, std::string_view stock_text) {
    if ((!current_text.empty() && current_text != stock_text) || language == kUiEnglish) {
        return std::string(current_text);
    }
    return std::string(translate(language, english_source));
}

// No row has option 0, so it and any unknown option follow current_ui_language.
UiLanguage label_language_from_option(std::int32_t option) {
    for (const UiLanguageInfo& info : kUiLanguages) {
        if (option == info.menu_option) {
            return info.language;
        }
    }
    return current_ui_language();
}

} // namespace vtc
