#pragma once

// The companion's languages and the texts of its main window and update helper. Callers address
// texts by row number; every language has the same rows. Rows that hold no text give "".

#include "i18n/languages.h"
#include "platform/app_data.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vtc {

// Row numbers of the text tables.
namespace manager_row {
inline constexpr int title = 0;
inline constexpr int build_prefix = 2; // ends in "· Build "; the build number follows
inline constexpr int restart_hint = 3;
inline constexpr int check_updates = 14;
inline constexpr int close = 19;
inline constexpr int update_available_plain = 55;
inline constexpr int update_available_before_version = 56;
inline constexpr int before_build = 57;
inline constexpr int after_build = 58;
inline constexpr int update_available_end = 59;
inline constexpr int up_to_date = 60;
inline constexpr int not_published = 61;
inline constexpr int manifest_older = 62;
inline constexpr int invalid_manifest = 63;
inline constexpr int check_failed = 64;
inline constexpr int status_unavailable = 65;
inline constexpr int whats_new = 66;
inline constexpr int install_question = 67;
inline constexpr int check_unavailable = 73;
inline constexpr int checking = 74;
inline constexpr int updates_heading = 87;
inline constexpr int quiet_checks = 88;
inline constexpr int downloading = 93;
inline constexpr int install_failed = 94;
inline constexpr int quit_resolve = 95;
inline constexpr int helper_install_failed = 96;
inline constexpr int helper_installer_running = 97;
inline constexpr int helper_installed = 98;
inline constexpr int helper_installed_restart = 99;
inline constexpr int helper_reopen_failed = 100;
inline constexpr int verifying = 102;
inline constexpr int cancel = 103;
inline constexpr int cancelling = 104;
inline constexpr int cancelled = 105;
inline constexpr int retry_update = 106;
} // namespace manager_row

// One row past the highest row number.
inline constexpr int kManagerTextRowLimit = 107;

// The texts of one language, addressed by row. Views of static storage.
class ManagerStrings {
public:
    explicit constexpr ManagerStrings(UiLanguage language) noexcept : language_(language) {}
    // "" for a row without a text, including every row outside 0..106.
    std::string_view operator[](int row) const noexcept;
    UiLanguage language() const noexcept { return language_; }

private:
    UiLanguage language_;
};

// The table of a language; English for any value outside 1..7.
ManagerStrings manager_window_strings(UiLanguage language) noexcept;

// "en", "zh-Hans", "zh-Hant", "ja", "de", "fr", "it" or "ko"; "en" for any other value.
std::string_view manager_language_tag(UiLanguage language) noexcept;

// The language a tag names, by the companion's rules (case-sensitive apart from the two-letter
// European and Korean prefixes; "zh_TW" and "zh-hant" are Simplified Chinese). The tag's length
// counts UTF-16 units.
UiLanguage parse_language_tag(std::u16string_view tag) noexcept;

// The language for a Windows language id (primary language in the low 10 bits).
UiLanguage ui_language_from_language_id(std::uint16_t language_id) noexcept;

// "VTC_LANGUAGE" when it holds 1 to 31 UTF-16 units (it decides even when it names no known
// language), else the user's display language. Never throws.
UiLanguage detect_ui_language() noexcept;
UiLanguage detect_ui_language(const platform::EnvironmentLookup& lookup) noexcept;

namespace internal {
// Every row that holds a text, in ascending order, for table-wide checks.
std::span<const int> manager_text_rows() noexcept;
} // namespace internal

} // namespace vtc
