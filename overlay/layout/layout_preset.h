#pragma once

// The "VTC_LAYOUT 1" text of a layout and the preset files that hold it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "effect_services/params/base/param_values.h"

namespace vtc {

inline constexpr std::size_t kMaxLayoutEntries = 2048;
inline constexpr std::size_t kMaxLayoutFileBytes = 1024 * 1024;

// The "VTC_LAYOUT 1" text of a map, or nothing when a number is not finite: the reader refuses
// such a number, so the text would not read back. A line feed inside a key or string is written
// as a backslash and "n" for the same reason.
std::optional<std::string> write_layout_preset(const LayoutPreset& preset);
// Whether every number of the value is finite.
bool layout_value_is_finite(const LayoutValue& value) noexcept;

// Parses "VTC_LAYOUT 1" text. On success replaces `preset` and clears `message`; on failure
// leaves `preset` untouched and sets `message` to a fixed English sentence. Never throws.
bool read_layout_preset(std::string_view text, LayoutPreset& preset, std::string& message);

// "<per-user folder>/Velotrace/default.vtclayout", or nothing when the per-user folder is
// unknown. Creates nothing.
std::optional<std::string> default_layout_preset_path();

// Reads and parses a preset file of at most 1 MiB. Same contract as read_layout_preset.
bool load_layout_preset_file(const std::string& path, LayoutPreset& preset, std::string& message);

// Writes the text form through an atomic replace, creating missing folders. On failure sets
// `message` (a number that is not finite gives "Layout preset contains an invalid number." and
// writes nothing); on success clears it. Never throws.
bool save_layout_preset_file(const std::string& path, const LayoutPreset& preset,
                             std::string& message);

// The user default layout, when the file exists, reads and has a known size.
std::optional<LayoutPreset> read_user_default_layout();

} // namespace vtc
