#pragma once

// The "VTC_LAYOUT 1" text of a layout and the preset files that hold it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/params/param_values.h"

namespace vtc {

inline constexpr std::size_t kMaxLayoutEntries = 2048;
inline constexpr std::size_t kMaxLayoutFileBytes = 1024 * 1024;

// The "VTC_LAYOUT 1" text of a map. Values must be finite. A line feed inside a key or string
// is written as a backslash and "n" so that the text still reads back.
std::string write_layout_preset(const LayoutPreset& preset);

// Parses "VTC_LAYOUT 1" text. On success replaces `preset` and clears `message`; on failure
// leaves `preset` untouched and sets `message` to a fixed English sentence. Never throws.
bool read_layout_preset(std::string_view text, LayoutPreset& preset, std::string& message);

// "<per-user folder>/Velotrace/default.vtclayout", or nothing when the per-user folder is
// unknown. Creates nothing.
std::optional<std::string> default_layout_preset_path();

// Reads and parses a preset file of at most 1 MiB. Same contract as read_layout_preset.
bool load_layout_preset_file(const std::string& path, LayoutPreset& preset, std::string& message);

// Writes the text form through an atomic replace, creating missing folders. On failure sets
// `message`; on success clears it. Never throws.
bool save_layout_preset_file(const std::string& path, const LayoutPreset& preset,
                             std::string& message);

// The user default layout, when the file exists, reads and has a known size.
std::optional<LayoutPreset> read_user_default_layout();

} // namespace vtc
