/*
 * Maps a ManagerText to a row and a language to a column of kManagerTexts. A language without its
 * own column falls back to English both when the strings are made and at each lookup.
 */
#include "companion/texts/manager_texts.h"

#include "companion/texts/text_tables.h"

namespace vtc {

// Adding a text means adding an enumerator before ok and a matching table row in the same
// position.
static_assert(kManagerTextCount == static_cast<std::size_t>(ManagerText::ok) + 1,
              "one row per text, in the enumeration's order");

std::string_view ManagerStrings::operator[](ManagerText text) const noexcept {
    const auto row = static_cast<std::size_t>(text);
    // A value outside the enumeration gives an empty view instead of reading past the table.
    if (row >= kManagerTexts.size()) {
        return {};
    }
    const UiLanguage column = is_translated_language(language_) ? language_ : kUiEnglish;
    return kManagerTexts[row][static_cast<std::size_t>(column)];
}

ManagerStrings manager_window_strings(UiLanguage language) noexcept {
    return ManagerStrings(is_translated_language(language) ? language : kUiEnglish);
}

std::string_view manager_language_tag(UiLanguage language) noexcept {
    return ui_language_info(language).tag;
}

} // namespace vtc
