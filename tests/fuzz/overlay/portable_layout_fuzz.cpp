// The layout copy a project carries: sixteen chunk texts (split at 0xFF bytes here), joined and
// read. What reads back is written, cut and read again to the same layout and selection.

#include "overlay/layout/portable_layout.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vtc::PortableLayoutChunks chunks;
    std::size_t index = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            if (++index == chunks.size()) {
                break;
            }
        } else {
            chunks[index].push_back(static_cast<char>(data[i]));
        }
    }
    std::string text;
    std::string message;
    vtc::LayoutPreset preset;
    bool selection = false;
    if (!vtc::join_portable_layout(chunks, text, message) ||
        !vtc::parse_portable_layout(text, preset, selection, message)) {
        return 0;
    }
    const std::string written = vtc::serialize_portable_layout(preset, selection);
    vtc::PortableLayoutChunks again;
    if (!vtc::split_portable_layout(written, again, message)) {
        return 0; // escapes can make the copy longer than the text it came from
    }
    std::string joined;
    vtc::LayoutPreset reread;
    bool reselection = !selection;
    if (!vtc::join_portable_layout(again, joined, message) || joined != written ||
        !vtc::parse_portable_layout(joined, reread, reselection, message) || reread != preset ||
        reselection != selection) {
        __builtin_trap();
    }
    return 0;
}
