#pragma once

// The overlay's parameter set: the describe-in-context declarations of the clip, the page, the
// global parameters and the 26 per-gauge families, and the definers the gauge effects share.
// Labels, hints and translated options are looked up once, in the interface language current
// at describe time. Everything here runs on the host thread that describes the effect; host
// failures propagate as the Support library's exceptions.

#include <optional>
#include <string>
#include <string_view>

#include "ofx/support.h"
#include "overlay/layout/layout_preset.h"
#include "overlay/params/gauge_catalogue.h"

namespace vtc {

// The user default layout of one describe call, or null when none is in use.
using UserLayout = const LayoutPreset*;

inline constexpr std::string_view kOverlayPageName = "Controls";
inline constexpr std::string_view kOverlayVersionText = "1.1.28 (Build 202611281)";

// Layout look-ups: the entry's value when the layout is present and the key holds the matching
// alternative, else the fallback.
bool preset_bool_or(UserLayout layout, std::string_view key, bool fallback);
std::int32_t preset_choice_or(UserLayout layout, std::string_view key, std::int32_t fallback);
double preset_number_or(UserLayout layout, std::string_view key, double fallback);
LayoutPosition preset_position_or(UserLayout layout, std::string_view key, LayoutPosition fallback);
LayoutColor preset_colour_or(UserLayout layout, std::string_view key, LayoutColor fallback);
std::string preset_string_or(UserLayout layout, std::string_view key, std::string fallback);

// Label, short label and long label = the translation of english.
void set_translated_labels(OFX::ParamDescriptor& param, std::string_view english);

// The definers: each defines the parameter, sets its translated label, takes its default from
// the layout (or the given value), clamps it, and appends it to the page. None sets a group.
OFX::BooleanParamDescriptor* define_overlay_bool_param(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page,
                                                       const std::string& key,
                                                       std::string_view label, bool fallback,
                                                       UserLayout layout);
OFX::IntParamDescriptor* define_overlay_int_param(OFX::ImageEffectDescriptor& desc,
                                                  OFX::PageParamDescriptor& page,
                                                  const std::string& key, std::string_view label,
                                                  int minimum, int maximum, int fallback,
                                                  UserLayout layout);
OFX::DoubleParamDescriptor*
define_overlay_double_param(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                            const std::string& key, std::string_view label, double fallback,
                            double minimum, double maximum, UserLayout layout);
OFX::RGBAParamDescriptor* define_overlay_rgba_param(OFX::ImageEffectDescriptor& desc,
                                                    OFX::PageParamDescriptor& page,
                                                    const std::string& key, std::string_view label,
                                                    const std::array<float, 4>& fallback,
                                                    UserLayout layout);
OFX::ChoiceParamDescriptor* define_overlay_font_family_param(OFX::ImageEffectDescriptor& desc,
                                                             OFX::PageParamDescriptor& page,
                                                             const std::string& key,
                                                             std::string_view label, int fallback,
                                                             UserLayout layout);
OFX::ChoiceParamDescriptor*
define_overlay_font_weight_param(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                 const std::string& key, std::string_view label, UserLayout layout);

// The hidden update-notice group and its button; answers the group.
OFX::GroupParamDescriptor* define_update_notice_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page);

// The whole parameter family of one catalogue row, under the group "layout.gauge_selection".
void define_gauge_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                         const OFX::GroupParamDescriptor& selection_group, int row,
                         UserLayout layout);

// Text-element parameters of one gauge (every kind; the weather-specific part first). A prefix
// beginning with "gauge." selects the overlay's key scheme.
void define_weather_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                           const OFX::GroupParamDescriptor& content,
                           const OFX::GroupParamDescriptor& typography,
                           const OFX::GroupParamDescriptor& appearance, GaugeKind kind,
                           const std::string& prefix, UserLayout layout);

// A weather placement offset "gauge.weather." + suffix in the Content group (overlay only).
OFX::Double2DParamDescriptor* define_overlay_weather_offset_param(
    OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
    const OFX::GroupParamDescriptor& content, std::string_view suffix, std::string_view label,
    UserLayout layout);

// The altitude gauge's text blocks; re-groups the altitude parameters declared before it.
void define_altitude_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                            const OFX::GroupParamDescriptor* parent, bool overlay,
                            UserLayout layout);

// Element-specific labels for the size, font, weight and colour rows of clock time, distance
// progress, weather and time and date; declares nothing, skips undeclared parameters.
void define_typography_params(OFX::ParamSetDescriptor& desc, GaugeKind kind,
                              std::string_view prefix);

// Keeps on the page only parameters that are not hidden, plus "data.relink_fit" and
// "layout.status", in definition order.
void prune_page_children(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page);

// The user default layout, when the file exists, reads and has a known size.
std::optional<LayoutPreset> read_user_default_layout();

// Declares the clip, page, groups and every parameter of the overlay.
void describe_overlay_params(OFX::ImageEffectDescriptor& desc, UserLayout layout);

} // namespace vtc
