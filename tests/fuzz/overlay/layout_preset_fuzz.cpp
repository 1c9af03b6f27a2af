// The layout text reader (preset files, the user default layout): whatever it accepts, the writer
// writes back as text that reads back to the same layout.

#include "overlay/layout/layout_preset.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vtc::LayoutPreset preset;
    std::string message;
    if (!vtc::read_layout_preset(text, preset, message)) {
        if (message.empty() || !preset.empty()) {
            __builtin_trap(); // a refusal names its reason and leaves the output alone
        }
        return 0;
    }
    const auto written = vtc::write_layout_preset(preset);
    vtc::LayoutPreset again;
    if (!written || !vtc::read_layout_preset(*written, again, message) || again != preset ||
        vtc::write_layout_preset(again) != written) {
        __builtin_trap();
    }
    return 0;
}
