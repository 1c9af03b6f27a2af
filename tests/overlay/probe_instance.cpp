// The overlay bundle of the tests carries a probe in place of the real instance: it fetches
// every gauge's handles as the instance does and, after each parameter change, writes the
// render item of the gauge chosen in "Edit Gauge" into "data.status" as key=value pairs.

#include <memory>
#include <sstream>

#include "i18n/ui_language.h"
#include "overlay/instance/velotrace_factory.h"
#include "overlay/render_road/gauge_render_item.h"

namespace vtc {

namespace {

std::string format_colour(const Rgba& c) {
    std::ostringstream out;
    out << c.r << "," << c.g << "," << c.b << "," << c.a;
    return out.str();
}

class ProbeInstance : public OFX::ImageEffect {
public:
    explicit ProbeInstance(OfxImageEffectHandle handle) : OFX::ImageEffect(handle) {
        for (int row = 0; row < kGaugeCatalogueSize; ++row) {
            handles_[static_cast<std::size_t>(row)].fetch(*this, row);
        }
        status_ = fetchStringParam("data.status");
        inspector_ = fetchChoiceParam("layout.inspector_gauge");
        opacity_ = fetchDoubleParam("style.opacity");
        units_ = fetchChoiceParam("style.units");
        language_ = fetchChoiceParam("content.label_language");
    }

    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override {
        if (name == "data.status") {
            return;
        }
        handles_[2].style.altitude_text.update_color_enablement();
        const std::optional<int> row = inspector_menu_row(inspector_->getValue());
        if (!row) {
            return;
        }
        const GaugeRenderItem item = read_gauge_render_item(
            handles_[static_cast<std::size_t>(*row)], *row, args.time,
            static_cast<float>(opacity_->getValueAtTime(args.time)), units_->getValue(),
            label_language_from_option(language_->getValue()));
        const GaugeStyle& s = item.style;
        std::ostringstream out;
        out << "kind=" << item.kind << ";x=" << item.placement.x << ";y=" << item.placement.y
            << ";scale=" << item.placement.scale << ";opacity=" << s.opacity << ";units=" << s.units
            << ";label=" << s.label << ";value_font=" << s.value_font
            << ";label_weight=" << s.label_weight << ";alignment=" << s.alignment
            << ";decimals=" << s.decimal_places
            << ";distance_decimals=" << s.distance_decimal_places
            << ";clock_format=" << s.clock_format << ";value_color=" << format_colour(s.value_color)
            << ";route_color=" << format_colour(s.route_color)
            << ";route_line_width=" << s.route_line_width << ";label_x=" << s.label_position.x
            << ";shows_value=" << s.shows_value << ";grid_rows=" << s.altitude_grid_rows
            << ";axis_font=" << s.axis_font << ";axis_font_follows=" << s.axis_font_follows_unit
            << ";weather_icon=" << s.weather_icon << ";icon_scale=" << s.icon_scale;
        status_->setValue(out.str());
    }

private:
    std::array<GaugeParamHandles, kGaugeCatalogueSize> handles_;
    OFX::StringParam* status_;
    OFX::ChoiceParam* inspector_;
    OFX::DoubleParam* opacity_;
    OFX::ChoiceParam* units_;
    OFX::ChoiceParam* language_;
};

} // namespace

OFX::ImageEffect* create_overlay_effect(OfxImageEffectHandle handle) {
    return new ProbeInstance(handle);
}

} // namespace vtc
