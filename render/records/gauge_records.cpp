#include "render/records/gauge_records.h"

#include <algorithm>

namespace vtc {

std::int32_t GaugeStyle::decimals_or(std::int32_t fallback) const noexcept {
    return decimal_places >= 0 ? std::min(decimal_places, 3) : fallback;
}

std::string_view render_status_name(RenderStatus status) noexcept {
    // No default: a new status must be named here before it builds.
    switch (status) {
    case kRenderOk:
        return "ok";
    case kRenderAborted:
        return "aborted";
    case kRenderInvalidTarget:
        return "invalid target";
    case kRenderUnsupportedDepth:
        return "unsupported depth";
    case kRenderMaskGeometry:
        return "mask geometry";
    case kRenderMaskMemory:
        return "mask memory";
    }
    return "unknown";
}

} // namespace vtc
