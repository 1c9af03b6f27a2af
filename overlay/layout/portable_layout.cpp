/*
 * Turns a layout preset and the automatic gauge selection flag into layout text, cuts that text
 * into a fixed array of string chunks, and reverses both steps. Saving runs serialize, then split.
 * Restoring runs join, then parse. Each step reports failure through its bool result and a message
 * string, and clears the message on success.
 */
#include "overlay/layout/portable_layout.h"

#include <utility>

#include "i18n/ui_language.h"

namespace vtc {

namespace {

// Shared by split and parse for every size failure.
constexpr const char* kTooLarge = "Portable layout snapshot is too large.";

// UTF-8 continuation bytes have the form 10xxxxxx. A cut in front of one would split a character.
bool is_continuation_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 && b <= 0xBF;
}

} // namespace

// The preset is taken by value, so erasing entries never changes the caller's map.
std::string serialize_portable_layout(LayoutPreset preset, bool auto_selection) {
    // A number the layout text cannot hold stays out of the copy: at restore that parameter
    // keeps the value the host saved with the project.
    std::erase_if(preset, [](const auto& entry) { return !layout_value_is_finite(entry.second); });
    // The flag becomes an ordinary entry and overwrites any existing one. parse_portable_layout
    // takes it back out.
    preset[kParamAutoGaugeSelection] = auto_selection;
    return *write_layout_preset(preset);
}

bool split_portable_layout(const std::string& text, PortableLayoutChunks& chunks,
                           std::string& message) {
    // Every failure clears all chunks, so the caller never keeps a partial split.
    const auto fail = [&] {
        for (auto& c : chunks) {
            c.clear();
        }
        message = kTooLarge;
        return false;
    };
    // Passing this test is not enough: moving cuts back to character starts can still leave text
    // over, which the check after the loop catches.
    if (text.size() > kPortableLayoutMaxBytes) {
        return fail();
    }
    for (auto& c : chunks) {
        c.clear();
    }
    std::size_t pos = 0;
    std::size_t index = 0;
    while (pos != text.size()) {
        std::size_t end = std::min(text.size(), pos + kPortableLayoutChunkBytes);
        // Moves the cut back until it falls on the start of a character. Example with 4096-byte
        // chunks: if text[4096] is the second byte of a character that starts at 4095, end becomes
        // 4095 and that character opens the next chunk.
        while (end < text.size() && end > pos && is_continuation_byte(text[end])) {
            --end;
        }
        // This happens only when every byte after pos in the window is a continuation byte, so no
        // cut can make progress.
        if (end == pos) {
            return fail();
        }
        chunks[index] = text.substr(pos, end - pos);
        pos = end;
        if (++index == chunks.size()) {
            break;
        }
    }
    // Text remains after the last chunk was filled.
    if (pos != text.size()) {
        return fail();
    }
    message.clear();
    return true;
}

// Chunks are joined in order until the first empty one. A non-empty chunk after an empty one is a
// gap. All chunks empty gives empty text and true. On failure, text keeps whatever was appended
// before the bad chunk.
bool join_portable_layout(const PortableLayoutChunks& chunks, std::string& text,
                          std::string& message) {
    text.clear();
    bool ended = false;
    for (const auto& chunk : chunks) {
        // This is tested before emptiness, so an oversized chunk fails wherever it sits.
        if (chunk.size() > kPortableLayoutChunkBytes) {
            message = "Portable layout snapshot chunk is too large.";
            return false;
        }
        if (chunk.empty()) {
            ended = true;
            continue;
        }
        if (ended) {
            message = "Portable layout snapshot has a missing chunk.";
            return false;
        }
        text += chunk;
    }
    message.clear();
    return true;
}

// The result goes into a local map, so preset and auto_selection are changed only when every check
// passes.
bool parse_portable_layout(const std::string& text, LayoutPreset& preset, bool& auto_selection,
                           std::string& message) {
    if (text.size() > kPortableLayoutMaxBytes) {
        message = kTooLarge;
        return false;
    }
    LayoutPreset parsed;
    // On failure, message is left as read_layout_preset set it.
    if (!read_layout_preset(text, parsed, message)) {
        return false;
    }
    const auto it = parsed.find(kParamAutoGaugeSelection);
    if (it == parsed.end()) {
        message = "Portable layout snapshot is missing selection state.";
        return false;
    }
    // The entry exists but holds some type other than bool.
    const bool* flag = std::get_if<bool>(&it->second);
    if (flag == nullptr) {
        message = "Portable layout snapshot has invalid selection state.";
        return false;
    }
    auto_selection = *flag;
    // Removing the flag returns only the layout entries that serialize_portable_layout was given.
    parsed.erase(it);
    preset = std::move(parsed);
    message.clear();
    return true;
}

} // namespace vtc
