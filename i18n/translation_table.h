#pragma once

#include <array>
#include <string_view>

#include "i18n/languages.h"

namespace vtc {

// One row: the English key, then one cell per language in the order of kUiLanguages
// (Simplified Chinese, Traditional Chinese, Japanese, German, French, Italian and Korean).
// Searched front to back; keys are compared by their exact bytes.
struct TranslationRow {
    std::array<std::string_view, kUiLanguageCount> cells;
};

inline constexpr std::size_t kTranslationRowCount = 388;

extern const std::array<TranslationRow, kTranslationRowCount> kTranslationTable;

} // namespace vtc
