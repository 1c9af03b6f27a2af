#pragma once

// A parameter's value as a layout holds it: layout presets, the portable copy in the project and
// the user default layout map parameter keys to these.

#include <cstdint>
#include <map>
#include <string>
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

} // namespace vtc
