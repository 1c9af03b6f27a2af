#include "overlay/render_road/gauge_render_item.h"

#include "effect_services/params/base/param_fields.h"
#include "overlay/params/param_names.h"

namespace vtc {

void GaugeParamHandles::fetch(OFX::ParamSet& effect, int row_index) {
    const GaugeCatalogueEntry& row = kGaugeCatalogue.at(static_cast<std::size_t>(row_index));
    group = effect.fetchGroupParam(gauge_param_name(row, kGaugeParamGroup));
    enabled = effect.fetchBooleanParam(gauge_param_name(row, kGaugeParamEnabled));
    position = effect.fetchDouble2DParam(gauge_param_name(row, kGaugeParamPosition));
    scale = effect.fetchDoubleParam(gauge_param_name(row, kGaugeParamScale));
    style.fetch(effect, row.kind, EffectForm::overlay);
}

std::array<GaugeParamHandles::LayoutText, 4> GaugeParamHandles::layout_texts() const {
    return {{{kGaugeParamLabel, style.text.label},
             {kGaugeParamUnit, style.text.unit},
             {kGaugeParamWeatherTemperature, style.weather.weather_temperature},
             {kGaugeParamWeatherDetail, style.weather.weather_detail}}};
}

GaugeRenderItem read_gauge_render_item(const GaugeParamHandles& h, int row_index, double time,
                                       float opacity, std::int32_t units, UiLanguage language) {
    const GaugeCatalogueEntry& row = kGaugeCatalogue.at(static_cast<std::size_t>(row_index));

    // Kind and placement; the renderer finds each kind's drawer itself.
    GaugeRenderItem item;
    item.kind = row.kind;
    const OfxPointD place = h.position->getValueAtTime(time);
    item.placement.x = place.x;
    item.placement.y = place.y;
    item.placement.scale = read_float(h.scale, time);

    // The overlay's unit system unless the gauge has its own, the global opacity over the
    // gauge's, and the catalogue's label text as the described default.
    GaugeStyle& s = item.style;
    s.units = units;
    h.style.read(time, s);
    s.opacity *= opacity;
    s.label = shown_gauge_label(std::move(s.label), row.label_text, language, row.kind,
                                EffectForm::overlay);
    return item;
}

} // namespace vtc
