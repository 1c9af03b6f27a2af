// The update notice's cache file as the checker reads it.

#include "plugin_services/update_notice.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vtc::PluginUpdateCache cache = vtc::parse_plugin_update_cache(text);
    if (cache.release && !vtc::is_valid_plugin_update_release(*cache.release)) {
        __builtin_trap(); // only valid releases come out
    }
    // What the checker writes back reads as the same state.
    const vtc::PluginUpdateCache again =
        vtc::parse_plugin_update_cache(vtc::format_plugin_update_cache(cache));
    if (cache.last_check > 0 &&
        (again.last_check != cache.last_check || again.release != cache.release)) {
        __builtin_trap();
    }
    return 0;
}
