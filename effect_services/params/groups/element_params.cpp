/*
 * Declares, fetches and reads one gauge's per-element settings. element_settings(kind) decides
 * which settings exist, and define and fetch both consult it with the same prefix, so every name
 * fetch requests was declared. read writes only through handles that fetch set, leaving the
 * matching GaugeStyle fields untouched for kinds without them. The three elements are indexed
 * label, value and unit throughout.
 */
#include "effect_services/params/groups/element_params.h"

#include <string>

#include "effect_services/params/base/kind_params.h"
#include "effect_services/params/base/param_fields.h"

namespace vtc {

using params::append_plain_options;
using params::define_choice;
using params::define_offset;
using params::str;

void ElementLayoutParams::define(const GaugeDefiner& d) {
    const std::string prefix = element_settings_prefix(d.form, d.kind);
    const ElementSettings settings = element_settings(d.kind);
    // The bound of 3 matches the size of the positions and shows arrays that fetch and read loop
    // over.
    for (std::size_t e = 0; e < 3; ++e) {
        if (settings.positions[e]) {
            define_offset(d.desc, d.page, prefix + kElementParamPositions[e],
                          str(d.facts.elements[e]) + " Position", 2000.0, 200.0,
                          "X/Y offsets from the automatic text layout at 1920x1080.", d.layout)
                ->setParent(*d.typography);
        }
        if (settings.shows[e]) {
            define_overlay_bool_param(d.desc, d.page, prefix + kElementParamShows[e],
                                      "Show " + str(d.facts.elements[e]), true, d.layout)
                ->setParent(*d.content);
        }
    }
    if (settings.marker) {
        define_overlay_bool_param(d.desc, d.page, prefix + kElementParamShowsMarker,
                                  d.drawer.marker_switch, true, d.layout)
            ->setParent(*d.appearance);
    }
    // The per-gauge unit system (overlay only; the gauge effects have "style.units").
    if (d.overlay() && settings.units) {
        auto* units =
            define_choice(d.desc, d.page, prefix + kElementParamUnits, kUnitsLabel, 0, 3, d.layout);
        // The option order is what read relies on: 0 follows the overlay, 1 is metric, 2 is
        // imperial.
        append_plain_options(*units,
                             {{"Follow Overlay", true}, {"Metric", true}, {"Imperial", true}});
        units->setParent(*d.content);
    }
    if (settings.decimal_places) {
        auto* decimals = define_choice(d.desc, d.page, prefix + kElementParamDecimalPlaces,
                                       kDecimalPlacesLabel, 0, 5, d.layout);
        // The count passed to define_choice equals the number of options appended: five here, and
        // three for the units.
        append_plain_options(
            *decimals,
            {{"Automatic", true}, {"0", false}, {"1", false}, {"2", false}, {"3", false}});
        decimals->setParent(*d.content);
    }
}

void ElementLayoutParams::fetch(OFX::ParamSet& effect, GaugeKind kind, EffectForm form) {
    const std::string prefix = element_settings_prefix(form, kind);
    const ElementSettings settings = element_settings(kind);
    for (std::size_t e = 0; e < positions.size(); ++e) {
        if (settings.positions[e]) {
            positions[e] = effect.fetchDouble2DParam(prefix + kElementParamPositions[e]);
        }
        if (settings.shows[e]) {
            shows[e] = effect.fetchBooleanParam(prefix + kElementParamShows[e]);
        }
    }
    if (settings.marker) {
        shows_marker = effect.fetchBooleanParam(prefix + kElementParamShowsMarker);
    }
    if (settings.decimal_places) {
        decimal_places = effect.fetchChoiceParam(prefix + kElementParamDecimalPlaces);
    }
    // This must stay in step with define: the units handle is fetched only in the overlay, so read
    // sees a null handle in gauge effects.
    if (form == EffectForm::overlay && settings.units) {
        units = effect.fetchChoiceParam(prefix + kElementParamUnits);
    }
}

void ElementLayoutParams::read(double time, GaugeStyle& style) const {
    // Index e selects the same element in positions, shows and these two arrays, so the order must
    // stay label, value, unit.
    const std::array<Offset2*, 3> offsets{&style.label_position, &style.value_position,
                                          &style.unit_position};
    const std::array<bool*, 3> switches{&style.element_shows_label, &style.shows_value,
                                        &style.element_shows_unit};
    for (std::size_t e = 0; e < positions.size(); ++e) {
        if (positions[e] != nullptr) {
            *offsets[e] = read_offset(positions[e], time);
        }
        if (shows[e] != nullptr) {
            *switches[e] = shows[e]->getValueAtTime(time);
        }
    }
    if (shows_marker != nullptr) {
        style.shows_marker = shows_marker->getValueAtTime(time);
    }
    if (units != nullptr) {
        // For example, option 2 sets units to 1 (imperial) and option 1 sets it to 0. Option 0,
        // Follow Overlay, leaves whatever unit system style already holds.
        const int option = units->getValueAtTime(time);
        if (option == 1) {
            style.units = 0;
        } else if (option == 2) {
            style.units = 1;
        }
    }
    if (decimal_places != nullptr) {
        // decimals_from_option turns the option index, with Automatic first, into the style's
        // decimal setting.
        style.decimal_places = decimals_from_option(decimal_places->getValueAtTime(time));
    }
}

} // namespace vtc
