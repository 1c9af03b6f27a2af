#pragma once

// The clock kinds' own parameters: the clock format, and the time-and-date gauge's activity time,
// clock and date switches (the overlay's; no gauge effect draws that kind).

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

namespace clock_keys {
inline constexpr GaugeParamName kFormat{kGaugeParamClockFormat, "clock.format"};
inline constexpr GaugeParamName kShowsElapsed{kGaugeParamShowsElapsed, ""};
inline constexpr GaugeParamName kShowsClock{kGaugeParamShowsClock, ""};
inline constexpr GaugeParamName kShowsDate{kGaugeParamShowsDate, ""};
} // namespace clock_keys

struct ClockParams {
    OFX::ChoiceParam* clock_format = nullptr;
    OFX::BooleanParam* shows_elapsed = nullptr;
    OFX::BooleanParam* shows_clock = nullptr;
    OFX::BooleanParam* shows_date = nullptr;

    // The format and switches of the kind, in Content.
    static void define(const GaugeDefiner& d);
    // Nothing for a kind without a clock.
    void fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind);
    void read(double time, GaugeStyle& style) const;
};

} // namespace vtc
