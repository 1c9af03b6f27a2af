// The editing host's log text, read for the interface language it names.

#include "i18n/ui_language.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto in_table = [](vtc::UiLanguage language) { return language >= 0 && language < 8; };
    if (!in_table(vtc::internal::language_from_host_log(text)) ||
        !in_table(vtc::internal::ui_language_from_host_tag(text))) {
        __builtin_trap();
    }
    vtc::internal::is_host_language_tag(text);
    return 0;
}
