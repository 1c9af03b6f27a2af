/*
 * Declares, fetches and reads the distance progress bar's distance unit, decimal places, rounding
 * and length. The define functions build descriptors through a GaugeDefiner at describe time.
 * fetch binds the instance's params by key into the struct's pointers, and read copies their
 * values at a time into a GaugeStyle. Both walk the same field tuples, so each key stays paired
 * with its member and style field. fetch skips the distance fields for other kinds, and skips the
 * length for gauge effects other than the progress bar, which matches what the define functions
 * declare.
 */
#include "effect_services/params/groups/progress_params.h"

#include "effect_services/params/base/kind_params.h"
#include "effect_services/params/base/param_fields.h"

namespace vtc {

using params::append_labelled_options;
using params::tr;

namespace {

// Option 0 (Meters) gives 0, and any other option, such as 1 (Kilometers / Miles), gives 1.
std::int32_t distance_unit_from_option(int option) noexcept {
    return option != 0 ? 1 : 0;
}

// Only option 1 (Truncate) truncates; option 0 (Round) or any other value rounds.
bool truncates(int option) noexcept {
    return option == 1;
}

using P = ProgressParams;
using S = GaugeStyle;
namespace k = progress_keys;

// Each entry pairs a key with the ProgressParams member it is fetched into, the GaugeStyle field
// it is read into and the option converter, so an entry added here is handled by both fetch and
// read.
constexpr auto kDistanceFields = std::tuple{
    ChoiceField{k::kDistanceUnit, &P::distance_unit, &S::distance_unit, &distance_unit_from_option},
    ChoiceField{k::kDistanceDecimalPlaces, &P::distance_decimal_places, &S::distance_decimal_places,
                &distance_decimals_from_option},
    ChoiceField{k::kCurrentDistanceRounding, &P::current_distance_rounding,
                &S::current_distance_rounding, &truncates},
};
constexpr auto kLengthField = std::tuple{
    ParamField{k::kLengthScale, &P::length_scale, &S::length_scale},
};

} // namespace

void ProgressParams::define_distance(const GaugeDefiner& d) {
    // The overlay declares these only on the progress gauge, while a gauge effect of any kind
    // reaches the unit below.
    if (!d.progress && d.overlay()) {
        return;
    }
    // Two options, defaulting to 1 (Kilometers / Miles); the last argument hides it on every kind
    // but the progress bar.
    auto* unit = d.choice(k::kDistanceUnit, "Distance Unit", 1, 2, *d.content, !d.progress);
    unit->appendOption(tr("Meters (m)"), tr("Always display meters."));
    unit->appendOption(tr("Kilometers / Miles (km / mile)"),
                       tr("Display kilometers in Metric mode or miles in Imperial mode."));
    if (!d.progress) {
        return;
    }
    // Four options, defaulting to Automatic; distance_decimals_from_option turns the chosen index
    // into the style's places.
    auto* decimals =
        d.choice(k::kDistanceDecimalPlaces, kDecimalPlacesLabel, 0, 4, *d.content, false);
    append_labelled_options(*decimals,
                            {{"Automatic", true}, {"0", false}, {"1", false}, {"2", false}});
    auto* rounding =
        d.choice(k::kCurrentDistanceRounding, "Current Distance Rounding", 0, 2, *d.content, false);
    append_labelled_options(*rounding, {{"Round", true}, {"Truncate", true}});
}

void ProgressParams::define_length(const GaugeDefiner& d) {
    if (d.overlay()) {
        // Every overlay gauge carries it; the bar starts at half the frame's width.
        d.number(k::kLengthScale, "Length", d.progress ? 0.5 : 1.0, 0.1, 2.0, *d.appearance,
                 !d.progress);
    } else if (d.progress) {
        // Other gauge effects declare no length, matching the condition fetch uses.
        d.number(k::kLengthScale, "Length", 1.0, 0.1, 2.0, *d.appearance, false);
    }
}

void ProgressParams::fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind) {
    const bool progress = gauge_param_group(kind) == GaugeParamGroup::progress;
    const auto key = gauge_keys_of(form, kind);
    if (progress) {
        fetch_fields(effect, *this, kDistanceFields, key);
    }
    // This is the same split as define_length, since every overlay gauge and the progress effect
    // carry a length key.
    if (progress || form == EffectForm::overlay) {
        fetch_fields(effect, *this, kLengthField, key);
    }
}

void ProgressParams::read(double time, GaugeStyle& style) const {
    read_fields(*this, kDistanceFields, time, style);
    read_fields(*this, kLengthField, time, style);
}

} // namespace vtc
