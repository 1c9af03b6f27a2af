#pragma once

// Reading an overlay gauge's parameters into the record the renderer draws. The handle records
// are fetched once on the UI thread when an instance is built; the reads run on render threads
// and only call the host's parameter suite through those handles.

#include <array>
#include <cstdint>

#include "effect_services/params/sets/gauge_style_params.h"
#include "i18n/languages.h"
#include "ofx/support.h"
#include "overlay/params/gauge_catalogue.h"
#include "render/records/gauge_records.h"

namespace vtc {

// The handles of one overlay gauge row: its group, switch and placement, and its style's
// parameter groups (handles of parameters the row's kind lacks stay null).
struct GaugeParamHandles {
    OFX::GroupParam* group = nullptr;
    OFX::BooleanParam* enabled = nullptr;
    OFX::Double2DParam* position = nullptr;
    OFX::DoubleParam* scale = nullptr;
    GaugeStyleParams style;

    // Throws when the host lacks one of the row's parameters.
    void fetch(OFX::ParamSet& effect, int row);

    // The row's texts that a layout carries (label, unit, weather temperature and detail), with
    // their key suffixes.
    struct LayoutText {
        const char* suffix;
        OFX::StringParam* param;
    };
    std::array<LayoutText, 4> layout_texts() const;
};

// One gauge of the overlay at a render time: the row's kind, placement and style. opacity is
// the global opacity, units the global unit system (0 metric, 1 imperial), language the gauge
// text language. The route and altitude views, clock offset and weather text are the render
// road's.
GaugeRenderItem read_gauge_render_item(const GaugeParamHandles& handles, int row, double time,
                                       float opacity, std::int32_t units, UiLanguage language);

} // namespace vtc
