#pragma once

// Small numeric helpers shared by the gauge drawers. Every style number comes from a user
// parameter, so nothing here trusts it to be finite or in range.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "render/records/gauge_records.h"

namespace vtc::internal {

// Non-finite -> 0, then clamped.
inline float clampf(float value, float lo, float hi) noexcept {
    return std::isfinite(value) ? std::clamp(value, lo, hi) : std::clamp(0.0f, lo, hi);
}

inline double clampd(double value, double lo, double hi) noexcept {
    return std::isfinite(value) ? std::clamp(value, lo, hi) : std::clamp(0.0, lo, hi);
}

// lroundf kept within +-1e9 (non-finite -> 0), so sums of a few of them stay in 32 bits.
inline std::int32_t lr(float value) noexcept {
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::lroundf(std::clamp(value, -1.0e9f, 1.0e9f)));
}

inline std::int32_t lrd(double value) noexcept {
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::lround(std::clamp(value, -1.0e9, 1.0e9)));
}

inline std::int32_t sat32(std::int64_t value) noexcept {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

inline RenderRect rect64(std::int64_t x1, std::int64_t y1, std::int64_t x2,
                         std::int64_t y2) noexcept {
    return {sat32(x1), sat32(y1), sat32(x2), sat32(y2)};
}

// Equal to the bit: what is drawn again when a value changes, so -0 differs from 0 and a NaN
// equals itself.
inline bool same_bits(float a, float b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool same_bits(double a, double b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Layout rectangle sizes, kept in 32 bits for the layout arithmetic.
inline std::int32_t rect_width(const RenderRect& rect) noexcept {
    return sat32(static_cast<std::int64_t>(rect.x2) - rect.x1);
}
inline std::int32_t rect_height(const RenderRect& rect) noexcept {
    return sat32(static_cast<std::int64_t>(rect.y2) - rect.y1);
}

// max(min(W / 1920, H / 1080) x clamp(placement scale, 0.1, 4), 0.1): the scale of the chart,
// progress, time-date and weather gauges.
inline float gauge_scale(const RenderRect& layout, float placement_scale) noexcept {
    const float fit = std::min(static_cast<float>(rect_width(layout)) / 1920.0f,
                               static_cast<float>(rect_height(layout)) / 1080.0f);
    return std::max(fit * clampf(placement_scale, 0.1f, 4.0f), 0.1f);
}

// Centre of the gauge in canvas pixels.
inline std::int32_t placement_x(const RenderRect& layout,
                                const GaugePlacement& placement) noexcept {
    return sat32(static_cast<std::int64_t>(layout.x1) +
                 lrd(static_cast<double>(rect_width(layout)) * clampd(placement.x, 0.0, 1.0)));
}
inline std::int32_t placement_y(const RenderRect& layout,
                                const GaugePlacement& placement) noexcept {
    return sat32(static_cast<std::int64_t>(layout.y1) +
                 lrd(static_cast<double>(rect_height(layout)) * clampd(placement.y, 0.0, 1.0)));
}

} // namespace vtc::internal
