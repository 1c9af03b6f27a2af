#pragma once

#include <array>
#include <string_view>

namespace vtc {

// One row: the English key, then Simplified Chinese, Traditional Chinese, Japanese, German,
// French, Italian and Korean. Searched front to back; keys are compared by their exact bytes.
struct TranslationRow {
    std::array<std::string_view, 8> cells;
};

inline constexpr std::size_t kTranslationRowCount = 386;

extern const std::array<TranslationRow, kTranslationRowCount> kTranslationTable;

} // namespace vtc
