// The per-gauge parameter families of the overlay.

#include "effect_services/params/sets/gauge_style_params.h"
#include "overlay/params/gauge_catalogue.h"
#include "overlay/params/overlay_params.h"
#include "overlay/params/param_names.h"

namespace vtc {

using namespace params;

namespace {

// The gauge's group under the selection, its switch, its placement and its Content, Typography
// and Appearance groups.
OFX::GroupParamDescriptor* define_gauge_placement(GaugeDefiner& d, const GaugeCatalogueEntry& row,
                                                  const OFX::GroupParamDescriptor& selection) {
    // Builds "gauge.<row key>.<suffix>" for this row.
    const auto name = [&](std::string_view suffix) { return gauge_param_name(row, suffix); };
    // The gauge's group sits under the selection group and is hidden.
    auto* group = define_group(d.desc, name(kGaugeParamGroup), row.name(), true, &selection);
    hide(*group);
    // The switch falls back to the catalogue's default visibility, and d.layout is passed along
    // with it.
    define_overlay_bool_param(d.desc, d.page, name(kGaugeParamEnabled), kGaugeParamEnabledLabel,
                              row.on, d.layout)
        ->setParent(*group);
    auto* position = d.desc.defineDouble2DParam(name(kGaugeParamPosition));
    set_translated_labels(*position, kPositionLabel);
    // The user layout's position wins, else the catalogue centre. It is clamped because the
    // default must lie inside the 0..1 range set below.
    const LayoutPosition place =
        preset_position_or(d.layout, name(kGaugeParamPosition), {row.x, row.y});
    position->setDefault(clamp_double(place.x, 0.0, 1.0), clamp_double(place.y, 0.0, 1.0));
    position->setRange(0.0, 0.0, 1.0, 1.0);
    position->setDisplayRange(0.0, 0.0, 1.0, 1.0);
    position->setHint(tr(kPositionHint));
    position->setParent(*group);
    d.page.addChild(*position);
    // The scale falls back to the catalogue's scale within 0.1..4.0.
    define_overlay_double_param(d.desc, d.page, name(kGaugeParamScale), kScaleLabel, row.scale, 0.1,
                                4.0, d.layout)
        ->setParent(*group);

    // Content, Typography and Appearance are children of the gauge's own group, and the later
    // families fill them through d.
    const auto subgroup = [&](std::string_view suffix, std::string_view label) {
        return define_group(d.desc, name(suffix), label, false, group);
    };
    d.content = subgroup(kGaugeParamContentGroup, "Content");
    d.typography = subgroup(kGaugeParamTypographyGroup, "Typography");
    d.appearance = subgroup(kGaugeParamAppearanceGroup, "Appearance");
    // The Content and Typography groups are hidden according to d.route.
    set_hidden_if(d.content, d.route);
    set_hidden_if(d.typography, d.route);
    return group;
}

} // namespace

void define_gauge_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                         const OFX::GroupParamDescriptor& selection_group, int row_index,
                         UserLayout layout) {
    // at() throws for a row index outside the catalogue.
    const GaugeCatalogueEntry& row = kGaugeCatalogue.at(static_cast<std::size_t>(row_index));
    GaugeDefiner d(desc, page, row.kind, EffectForm::overlay, layout);
    d.label_text = row.label_text;
    d.accent = row.accent;
    // The group pointer is kept so the altitude families can be parented to it.
    const OFX::GroupParamDescriptor* group = define_gauge_placement(d, row, selection_group);
    // The families fill d one after another. Each defines its parameters into the groups that
    // define_gauge_placement stored in d.
    ClockParams::define(d);
    TextParams::define_texts(d);
    PanelParams::define_switches(d);
    TextParams::define_typography(d);
    ColourParams::define(d);
    PanelParams::define_metrics(d);
    ProgressParams::define_length(d);
    ProgressParams::define_distance(d);
    WeatherParams::define(d);
    TrackParams::define(d);
    // Only gauges whose definer reports altitude get the chart and text families.
    if (d.altitude) {
        AltitudeChartParams::define(d, group);
        AltitudeTextParams::define(d, group);
    }
    // Comes after WeatherParams::define and the typography family, since it moves blocks that both
    // must already have defined.
    WeatherParams::move_blocks_to_typography(d);
    // Element layout parameters are defined last.
    ElementLayoutParams::define(d);
}

} // namespace vtc
