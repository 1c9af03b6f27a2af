#pragma once

// The texts of the companion's main window and update helper, by name, in every interface
// language (their table: text_tables.cpp).

#include "i18n/language_tags.h"
#include "i18n/languages.h"

#include <cstdint>
#include <string_view>

namespace vtc {

// In the order of the table's rows.
enum class ManagerText : std::uint8_t {
    title,
    build_prefix, // ends in "· Build "; the build number follows
    restart_hint,
    check_updates,
    close,
    update_available_plain,
    update_available_before_version,
    before_build,
    after_build,
    update_available_end,
    up_to_date,
    not_published,
    manifest_older,
    invalid_manifest,
    check_failed,
    status_unavailable,
    whats_new,
    install_question,
    check_unavailable,
    checking,
    updates_heading,
    quiet_checks,
    downloading,
    install_failed,
    quit_resolve,
    helper_install_failed,
    helper_installer_running,
    helper_installed,
    helper_installed_restart,
    helper_reopen_failed,
    verifying,
    cancel,
    cancelling,
    cancelled,
    retry_update,
    // The buttons of a question and of a message box.
    yes,
    no,
    ok,
};

// The texts of one language. Views of static storage.
class ManagerStrings {
public:
    explicit constexpr ManagerStrings(UiLanguage language) noexcept : language_(language) {}
    // "" for a value outside the enumeration.
    std::string_view operator[](ManagerText text) const noexcept;
    UiLanguage language() const noexcept { return language_; }

private:
    UiLanguage language_;
};

// The texts of a language; English for a language without a column of its own.
ManagerStrings manager_window_strings(UiLanguage language) noexcept;

// The language's tag (i18n/languages.h); "en" for any other value.
std::string_view manager_language_tag(UiLanguage language) noexcept;

} // namespace vtc
