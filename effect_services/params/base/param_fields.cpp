/*
 * Reads host parameter values at a time into the renderer's float style fields, narrowing doubles
 * to float, and turns choice menu indices into style codes, mapping out-of-range options into each
 * code's range.
 */
#include "effect_services/params/base/param_fields.h"

#include <algorithm>

namespace vtc {

Rgba read_colour(const OFX::RGBAParam* param, double time) {
    const OfxRGBAColourD c = param->getValueAtTime(time);
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
            static_cast<float>(c.a)};
}

Offset2 read_offset(const OFX::Double2DParam* param, double time) {
    const OfxPointD p = param->getValueAtTime(time);
    return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

float read_float(const OFX::DoubleParam* param, double time) {
    return static_cast<float>(param->getValueAtTime(time));
}

std::int32_t font_from_option(int option) noexcept {
    // Options outside 1..3, negatives included, fall back to font 0.
    return option >= 1 && option <= 3 ? option : 0;
}

std::int32_t weight_from_option(int option) noexcept {
    // Every option other than 0 and 1, negatives included, gives weight 2.
    return option == 0 ? 0 : option == 1 ? 1 : 2;
}

std::int32_t decimals_from_option(int option) noexcept {
    // Option 0 gives -1 (automatic) and option 4 gives 3 digits; option 7 clamps to 3 and option
    // -2 to -1.
    return std::clamp(option, 0, 4) - 1;
}

std::int32_t distance_decimals_from_option(int option) noexcept {
    // Option 3 gives 2 digits, the largest; option 5 also gives 2.
    return std::clamp(option, 0, 3) - 1;
}

} // namespace vtc
