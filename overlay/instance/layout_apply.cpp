/*
 * Binds the layout fields to parameters and writes layout presets into them. apply_layout_preset
 * merges a preset over the current values and writes each bound field with applying_layout_ set,
 * restoring the flag's earlier value on every exit. With only_changed it skips fields equal to the
 * current value or holding keyframes. A missing key, a value of the wrong kind or a throwing write
 * stops the loop, sets a fixed message and returns false. Fields already written stay written.
 * Both outcomes refresh the altitude colour enablement.
 */
#include <stdexcept>

#include "overlay/instance/overlay_effect.h"
#include "overlay/layout/layout_fields.h"

namespace vtc {

namespace internal {

namespace {

constexpr const char* kNotApplied = "Layout preset values could not be applied.";

} // namespace

void OverlayEffect::build_layout_fields() {
    layout_fields_ = bind_layout_fields(*this);
}

void OverlayEffect::capture_layout_preset(LayoutPreset& preset, double time) const {
    capture_layout_fields(layout_fields_, preset, time);
}

bool OverlayEffect::apply_layout_preset(const LayoutPreset& preset, const LayoutPreset& current,
                                        std::string& message, bool only_changed) {
    const std::optional<LayoutPreset> laid = merge_layout_preset(preset, current, message);
    if (!laid) {
        return false;
    }
    const LayoutPreset& merged = *laid;
    // An unchanged merge writes nothing and reports success with an empty message.
    if (only_changed && merged == current) {
        message.clear();
        return true;
    }
    // The flag is saved, not cleared afterwards, so a caller that already set it keeps it set;
    // restore_portable_layout calls in this way.
    const bool saved = applying_layout_;
    applying_layout_ = true;
    try {
        for (const auto& field : layout_fields_) {
            const auto m = merged.find(field.key);
            if (m == merged.end()) {
                throw std::runtime_error("layout key missing");
            }
            if (only_changed) {
                const auto c = current.find(field.key);
                if (c != current.end() && c->second == m->second) {
                    continue;
                }
                // Every layout field's param is taken to be a ValueParam. A parameter with
                // keyframes is never written in only_changed mode, so its animation stays.
                if (static_cast<OFX::ValueParam*>(field.param)->getNumKeys() > 0) {
                    continue;
                }
            }
            if (!write_layout_field(field, m->second)) {
                throw std::runtime_error("layout value of another kind");
            }
        }
    } catch (...) {
        // Fields written before the failure remain, so the enablement is refreshed here as well.
        update_altitude_color_enablement();
        applying_layout_ = saved;
        message = kNotApplied;
        return false;
    }
    update_altitude_color_enablement();
    message.clear();
    applying_layout_ = saved;
    return true;
}

const AltitudeTextParams* OverlayEffect::altitude_texts() const {
    return &gauges_[static_cast<std::size_t>(catalogue_row(kGaugeAltitude))].style.altitude_text;
}

// The altitude colours that the switches just written turn on or off follow them.
void OverlayEffect::update_altitude_color_enablement() noexcept {
    try {
        altitude_texts()->update_color_enablement();
    } catch (...) {
        // A host that refuses the change leaves the controls as they were; the values stand.
    }
}

bool OverlayEffect::apply_layout_preset_over_current(const LayoutPreset& preset,
                                                     std::string& message, bool only_changed) {
    LayoutPreset current;
    capture_layout_preset(current, 0.0);
    return apply_layout_preset(preset, current, message, only_changed);
}

} // namespace internal

} // namespace vtc
