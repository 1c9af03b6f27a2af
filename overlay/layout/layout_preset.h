#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vtc {

struct LayoutPosition {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const LayoutPosition&, const LayoutPosition&) = default;
};

struct LayoutColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 0.0;
    friend bool operator==(const LayoutColor&, const LayoutColor&) = default;
};

// The alternative's index is part of the format: 0 bool, 1 choice (or integer parameter),
// 2 number, 3 position, 4 colour, 5 string.
using LayoutValue =
    std::variant<bool, std::int32_t, double, LayoutPosition, LayoutColor, std::string>;

// Parameter key to value, ordered by unsigned byte comparison of the keys.
using LayoutPreset = std::map<std::string, LayoutValue>;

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

} // namespace vtc
