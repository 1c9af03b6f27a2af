#pragma once

// One instance of a gauge effect: the effect core (effect_services/instance/activity_effect.h)
// drawing a single gauge of a kind fixed at creation, read from flat parameters. Built, edited and
// destroyed on the host's UI thread; rendered on any number of host threads at once without an
// instance lock.

#include <string>

#include "effect_services/instance/activity_effect.h"
#include "effect_services/params/sets/gauge_style_params.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc::internal {

class GaugeEffect : public ActivityEffect {
public:
    GaugeEffect(OfxImageEffectHandle handle, GaugeKind kind);
    ~GaugeEffect() override;

    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& key) override;

    // The style of the gauge at a time; render threads.
    GaugeStyle read_gauge_style(double time) const;

protected:
    void add_frame_gauges(double time, FrameGauges& gauges) const override;
    const AltitudeTextParams* altitude_texts() const override;

private:
    const GaugeKind kind_;
    // The effect's own unit system and gauge text language; the overlay has them once for all
    // its gauges.
    OFX::ChoiceParam* units_ = nullptr;
    OFX::ChoiceParam* label_language_ = nullptr;
    GaugeStyleParams style_;
};

} // namespace vtc::internal
