// The gauge effect's part of a frame: its one gauge, in the middle of the frame, with the style
// read from its flat parameters. The render road is the core's
// (effect_services/instance/activity_effect.h).

#include "gauges/gauge_effect.h"
#include "i18n/ui_language.h"

namespace vtc::internal {

void GaugeEffect::add_frame_gauges(double time, FrameGauges& gauges) const {
    GaugeRenderItem& item = gauges.add();
    item.kind = kind_;
    item.style = read_gauge_style(time);
}

GaugeStyle GaugeEffect::read_gauge_style(double time) const {
    GaugeStyle s;
    s.units = units_->getValueAtTime(time) == 1 ? 1 : 0;
    style_.read(time, s);
    // The gauge effects describe an empty label.
    const UiLanguage language = label_language_from_option(label_language_->getValueAtTime(time));
    s.label = shown_gauge_label(std::move(s.label), {}, language, kind_, EffectForm::gauge);
    return s;
}

} // namespace vtc::internal
