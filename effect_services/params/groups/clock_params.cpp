/*
 * Declares, fetches and reads the clock kinds' parameters: a format choice for kinds with a clock
 * format, and three display switches for the time-and-date group. Two field tables pair each key
 * with its ClockParams handle and the GaugeStyle member it fills, so fetch and read walk the same
 * entries. fetch must get the same kind that define used, so the names it asks for are the ones
 * that were declared.
 */
#include "effect_services/params/groups/clock_params.h"

#include "effect_services/params/base/kind_params.h"
#include "effect_services/params/base/param_fields.h"

namespace vtc {

using params::tr;

namespace {

// Option 1 ("12h") gives 1; option 0 and any other value give 0, the 24-hour format. The mapping
// depends on the order the options are appended in define.
std::int32_t clock_format_from_option(int option) noexcept {
    return option == 1 ? 1 : 0;
}

using C = ClockParams;
using S = GaugeStyle;
namespace k = clock_keys;

constexpr auto kFormat = std::tuple{
    ChoiceField{k::kFormat, &C::clock_format, &S::clock_format, &clock_format_from_option},
};
constexpr auto kSwitches = std::tuple{
    ParamField{k::kShowsElapsed, &C::shows_elapsed, &S::shows_elapsed},
    ParamField{k::kShowsClock, &C::shows_clock, &S::shows_clock},
    ParamField{k::kShowsDate, &C::shows_date, &S::shows_date},
};

} // namespace

void ClockParams::define(const GaugeDefiner& d) {
    // fetch checks the same has_clock_format condition, so the format choice exists exactly when
    // fetch looks for it.
    if (has_clock_format(d.group)) {
        auto* format = d.choice(k::kFormat, "Clock Format", 0, 2, *d.content, false);
        format->appendOption("24h", tr("24-hour"));
        format->appendOption("12h", tr("12-hour"));
    }
    if (d.time_date) {
        d.flag(k::kShowsElapsed, "Show Activity Time", true, *d.content, false);
        d.flag(k::kShowsClock, "Show Clock Time", true, *d.content, false);
        d.flag(k::kShowsDate, "Show Date", true, *d.content, false);
    }
}

void ClockParams::fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind) {
    const GaugeParamGroup group = gauge_param_group(kind);
    const auto key = gauge_keys_of(form, kind);
    if (has_clock_format(group)) {
        fetch_fields(effect, *this, kFormat, key);
    }
    // This mirrors define's d.time_date test; if the two disagree, fetch asks for switches that
    // were never declared.
    if (group == GaugeParamGroup::time_date) {
        fetch_fields(effect, *this, kSwitches, key);
    }
}

// Both tables are read for every kind, including handles this kind's fetch did not set.
void ClockParams::read(double time, GaugeStyle& style) const {
    read_fields(*this, kFormat, time, style);
    read_fields(*this, kSwitches, time, style);
}

} // namespace vtc
