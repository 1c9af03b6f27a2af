#pragma once

// The weather gauge's own parameters: its icon, the places and sizes of its temperature, detail
// and icon blocks and the texts that replace the fetched ones, with the service's key, refresh
// button, status and revision (which the effect core fetches). Every overlay gauge carries the
// key and the two texts, so that layouts share the keys.

#include "effect_services/params/base/gauge_definer.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

namespace weather_keys {
// The weather effect's group.
inline constexpr const char* kEffectGroup = "weather.group";
inline constexpr GaugeParamName kIcon{kGaugeParamWeatherIcon, "weather.icon"};
inline constexpr GaugeParamName kTemperaturePosition{kGaugeParamTemperaturePosition,
                                                     "weather.temperature_position"};
inline constexpr GaugeParamName kTemperatureScale{kGaugeParamTemperatureScale,
                                                  "weather.temperature_scale"};
inline constexpr GaugeParamName kHumidityPosition{kGaugeParamHumidityPosition,
                                                  "weather.humidity_position"};
inline constexpr GaugeParamName kHumidityScale{kGaugeParamHumidityScale, "weather.humidity_scale"};
inline constexpr GaugeParamName kIconPosition{kGaugeParamIconPosition, "weather.icon_position"};
inline constexpr GaugeParamName kIconScale{kGaugeParamIconScale, "weather.icon_scale"};
inline constexpr GaugeParamName kTemperature{kGaugeParamWeatherTemperature,
                                             "weather.temperature_text"};
inline constexpr GaugeParamName kDetail{kGaugeParamWeatherDetail, "weather.detail_text"};
inline constexpr GaugeParamName kApiKey{kGaugeParamOpenWeatherApiKey,
                                        "weather.openweather_api_key"};
inline constexpr GaugeParamName kRefresh{kGaugeParamWeatherRefresh, "weather.refresh"};
inline constexpr GaugeParamName kStatus{kGaugeParamWeatherStatus, "weather.status"};
inline constexpr GaugeParamName kRevision{kGaugeParamWeatherRevision, "weather.revision"};
} // namespace weather_keys

struct WeatherParams {
    OFX::ChoiceParam* weather_icon = nullptr;
    OFX::Double2DParam* temperature_position = nullptr;
    OFX::DoubleParam* temperature_scale = nullptr;
    OFX::Double2DParam* humidity_position = nullptr;
    OFX::DoubleParam* humidity_scale = nullptr;
    OFX::Double2DParam* icon_position = nullptr;
    OFX::DoubleParam* icon_scale = nullptr;
    OFX::StringParam* weather_temperature = nullptr;
    OFX::StringParam* weather_detail = nullptr;

    // The overlay: the texts and key of every gauge in Content, with the weather gauge's icon,
    // blocks and service controls between them; answers null. The weather effect: its group
    // "weather.group" (no parent yet), answered; other gauge effects declare nothing.
    static OFX::GroupParamDescriptor* define(const GaugeDefiner& d);
    // Moves the block places and sizes into Typography with the labels of the texts they place.
    static void move_blocks_to_typography(const GaugeDefiner& d);

    // The texts of every overlay gauge; the rest for the weather gauge only.
    void fetch(OFX::ParamSet& effect, EffectForm form, GaugeKind kind);
    // Nothing unless the gauge is the weather gauge.
    void read(double time, GaugeStyle& style) const;
};

} // namespace vtc
