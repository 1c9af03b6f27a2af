/*
 * Declares, fetches and reads the weather gauge's icon, block positions and sizes, replacement
 * texts and OpenWeather service controls. define splits by form: the overlay declares the key and
 * texts on every gauge in Content, and adds the icon, blocks, refresh, status and revision only on
 * the weather gauge. The weather effect instead gets its own group. move_blocks_to_typography must
 * run after define, because it looks up the block descriptors by key to regroup and relabel them.
 * fetch binds the texts for every overlay gauge but the icon and blocks only for the weather kind,
 * and read stops when the icon is unbound.
 */
#include "effect_services/params/groups/weather_params.h"

#include <algorithm>
#include <array>

#include "effect_services/params/base/kind_params.h"
#include "effect_services/params/base/param_fields.h"

namespace vtc {

using params::append_labelled_options;
using params::define_button;
using params::define_offset;
using params::define_revision;
using params::define_string;
using params::make_status;
using params::set_group;
using params::set_hidden_if;
using params::tr;

namespace {

// This clamps into the eight options 0..7, so 9 becomes 7 (Wind) and -1 becomes 0 (Automatic).
std::int32_t icon_from_option(int option) noexcept {
    return std::clamp(option, 0, 7);
}

using W = WeatherParams;
using S = GaugeStyle;
namespace k = weather_keys;

constexpr auto kTextFields = std::tuple{
    ParamField{k::kTemperature, &W::weather_temperature, &S::weather_temperature},
    ParamField{k::kDetail, &W::weather_detail, &S::weather_detail},
};
constexpr auto kBlockFields = std::tuple{
    ChoiceField{k::kIcon, &W::weather_icon, &S::weather_icon, &icon_from_option},
    ParamField{k::kTemperaturePosition, &W::temperature_position, &S::temperature_position},
    ParamField{k::kTemperatureScale, &W::temperature_scale, &S::temperature_scale},
    ParamField{k::kHumidityPosition, &W::humidity_position, &S::humidity_position},
    ParamField{k::kHumidityScale, &W::humidity_scale, &S::humidity_scale},
    ParamField{k::kIconPosition, &W::icon_position, &S::icon_position},
    ParamField{k::kIconScale, &W::icon_scale, &S::icon_scale},
};

// It pairs a block's position and size keys with their labels, so that define_icon_and_blocks and
// move_blocks_to_typography walk the same three blocks in the same order.
struct Block {
    const GaugeParamName& position;
    std::string_view position_label;
    const GaugeParamName& scale;
    std::string_view scale_label;
};

const std::array<Block, 3> kBlocks{{
    {k::kTemperaturePosition, "Temperature Position", k::kTemperatureScale, "Temperature Size"},
    {k::kHumidityPosition, "Humidity Position", k::kHumidityScale, "Humidity Size"},
    {k::kIconPosition, "Icon Position", k::kIconScale, "Icon Size"},
}};

// The icon and the three blocks' places and sizes.
void define_icon_and_blocks(const GaugeDefiner& d, const OFX::GroupParamDescriptor& parent) {
    // There are eight options with Automatic as the default 0, and icon_from_option clamps the
    // value read back into that range.
    auto* icon = d.choice(k::kIcon, "Weather Icon", 0, 8, parent, false);
    append_labelled_options(*icon, {{"Automatic", true},
                                    {"Clear", true},
                                    {"Cloudy", true},
                                    {"Rain", true},
                                    {"Snow", true},
                                    {"Thunderstorm", true},
                                    {"Fog", true},
                                    {"Wind", true}});
    for (const Block& block : kBlocks) {
        define_offset(d.desc, d.page, d.key(block.position), block.position_label, 200.0, 100.0,
                      "X/Y offsets from the automatic Weather layout at 1920x1080.", d.layout)
            ->setParent(parent);
        // A size of 1.0 leaves the text as configured, and sizes range from 0.25 to 4.0.
        d.number(block.scale, block.scale_label, 1.0, 0.25, 4.0, parent, false);
    }
}

// The overlay's texts and key on every gauge; the temperature text is declared first and
// completed after the weather gauge's block.
void define_overlay(const GaugeDefiner& d) {
    const OFX::GroupParamDescriptor& content = *d.content;
    // The descriptor is created here, but its page entry is added only after the key and the
    // weather controls.
    auto* temperature = d.desc.defineStringParam(d.key(k::kTemperature));
    auto* key = d.desc.defineStringParam(d.key(k::kApiKey));
    set_translated_labels(*key, "OpenWeather API Key");
    // Empty: a host keeps described defaults outside the per-user file. A new instance fills an
    // empty key from that file.
    key->setDefault(std::string());
    key->setHint(tr("OpenWeather One Call 4.0 API key with One Call by Call access. Saved for "
                    "the current system user and reused by new overlays."));
    key->setAnimates(false);
    // Not persistent, so the key is not saved with the project.
    key->setIsPersistant(false);
    key->setParent(content);
    set_hidden_if(key, !d.weather);
    d.page.addChild(*key);
    // Only the weather gauge gets the icon, blocks, refresh, status and revision, so other overlay
    // gauges carry just the key and the two texts.
    if (d.weather) {
        define_icon_and_blocks(d, content);
        define_button(d.desc, d.page, d.key(k::kRefresh), "Refresh Weather", &content);
        auto* status = define_string(d.desc, d.page, d.key(k::kStatus), "Weather Status",
                                     tr("Enter an OpenWeather API key."));
        make_status(*status);
        status->setParent(content);
        define_revision(d.desc, d.page, d.key(k::kRevision))->setParent(content);
    }
    set_translated_labels(*temperature, "Temperature Text");
    temperature->setDefault(preset_string_or(d.layout, d.key(k::kTemperature), {}));
    temperature->setParent(content);
    set_hidden_if(temperature, !d.weather);
    d.page.addChild(*temperature);
    d.text(k::kDetail, "Weather Detail", "", content, !d.weather);
}

// The weather effect's group.
OFX::GroupParamDescriptor* define_effect_group(const GaugeDefiner& d) {
    auto* group = params::define_group(d.desc, k::kEffectGroup, "Weather", true, nullptr);
    auto* key = define_string(d.desc, d.page, d.key(k::kApiKey), "OpenWeather API Key", {});
    // Empty: hosts keep described defaults in their own files, outside the per-user key file. A
    // new instance fills an empty key from that file.
    key->setHint(tr("Requires OpenWeather One Call by Call access. Saved for the current system "
                    "user and reused by all Weather overlays."));
    // As in the overlay, the key neither animates nor persists with the project.
    key->setAnimates(false);
    key->setIsPersistant(false);
    key->setParent(*group);
    define_button(d.desc, d.page, d.key(k::kRefresh), "Refresh Weather", group);
    auto* status = define_string(d.desc, d.page, d.key(k::kStatus), "Weather Status",
                                 tr("Enter an OpenWeather API key."));
    make_status(*status);
    status->setParent(*group);
    // Unlike the overlay, the effect places the icon and blocks after the service controls,
    // followed by both texts and then the revision.
    define_icon_and_blocks(d, *group);
    d.text(k::kTemperature, "Temperature Text", "", *group, false);
    d.text(k::kDetail, "Weather Detail", "", *group, false);
    define_revision(d.desc, d.page, d.key(k::kRevision))->setParent(*group);
    return group;
}

} // namespace

OFX::GroupParamDescriptor* WeatherParams::define(const GaugeDefiner& d) {
    if (d.overlay()) {
        define_overlay(d);
        return nullptr;
    }
    // Gauge effects other than weather declare nothing here and return null, as the overlay does.
    return d.weather ? define_effect_group(d) : nullptr;
}

void WeatherParams::move_blocks_to_typography(const GaugeDefiner& d) {
    if (!d.weather) {
        return;
    }
    for (const Block& block : kBlocks) {
        // define parented these to Content or the effect group, and this moves them.
        set_group(d.desc.getParamDescriptor(d.key(block.position)), *d.typography);
        set_group(d.desc.getParamDescriptor(d.key(block.scale)), *d.typography);
    }
    // Each relabel checks the lookup and skips a key missing from the descriptor set.
    if (auto* param = d.desc.getParamDescriptor(d.key(k::kHumidityPosition))) {
        set_translated_labels(*param, "Weather Detail Position");
    }
    const std::string scale_hint =
        tr("Multiplies the text size. 1 keeps the configured text size.");
    if (auto* param = d.desc.getParamDescriptor(d.key(k::kTemperatureScale))) {
        set_translated_labels(*param, "Temperature Size Multiplier");
        param->setHint(scale_hint);
    }
    if (auto* param = d.desc.getParamDescriptor(d.key(k::kHumidityScale))) {
        set_translated_labels(*param, "Weather Detail Size Multiplier");
        param->setHint(scale_hint);
    }
}

void WeatherParams::fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind) {
    const bool weather = gauge_param_group(kind) == GaugeParamGroup::weather;
    const auto key = gauge_keys_of(form, kind);
    // Every overlay gauge has the two texts, and the weather effect has them together with the
    // icon and blocks. Other gauge effects bind nothing, so all pointers stay null.
    if (weather || form == EffectForm::overlay) {
        fetch_fields(effect, *this, kTextFields, key);
    }
    if (weather) {
        fetch_fields(effect, *this, kBlockFields, key);
    }
}

void WeatherParams::read(double time, GaugeStyle& style) const {
    // weather_icon is bound only for the weather kind, so a null icon means any other gauge and
    // skips even the texts an overlay gauge bound.
    if (weather_icon == nullptr) {
        return;
    }
    read_fields(*this, kTextFields, time, style);
    read_fields(*this, kBlockFields, time, style);
}

} // namespace vtc
