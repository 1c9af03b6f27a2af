#pragma once

// The overlay's parameter set: the describe-in-context declarations of the clip, the page, the
// global parameters and the 26 per-gauge families, and the family definers the gauge effects
// share. Labels, hints and translated options are looked up once, in the interface language
// current at describe time. Everything here runs on the host thread that describes the effect;
// host failures propagate as the Support library's exceptions.

#include <string>
#include <string_view>

#include "ofx/support.h"
#include "overlay/params/definers.h"
#include "render/gauge_records.h"

namespace vtc {

inline constexpr std::string_view kOverlayVersionText = "1.1.28 (Build 202611281)";

// The hidden update-notice group and its button; answers the group.
OFX::GroupParamDescriptor* define_update_notice_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page);

// The FIT file, its buttons, the hidden embedded-data chunks, the data revision and the load
// status under "FIT Data". Answers the timeline help button, which define_help_params adopts.
OFX::PushButtonParamDescriptor* define_fit_data_params(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page);

// The activity time at the clip's start and the activity offset.
void define_activity_start_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                  bool open);

// The FIT clock's offset and the time zone of the clock gauges.
void define_clock_calibration_params(OFX::ImageEffectDescriptor& desc,
                                     OFX::PageParamDescriptor& page);

// The hidden cache button, then help and version (which adopts the timeline help button).
void define_help_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                        OFX::PushButtonParamDescriptor& regions_help);

// "content.label_language": follow the host's language, or one of the eight languages.
OFX::ChoiceParamDescriptor* define_label_language_param(OFX::ImageEffectDescriptor& desc,
                                                        OFX::PageParamDescriptor& page,
                                                        UserLayout layout);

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

// The altitude chart group: key prefix + "group" under parent (may be null), then its sizes,
// colours, line metrics, grid and switches.
void define_altitude_chart_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                  const std::string& prefix,
                                  const OFX::GroupParamDescriptor* parent, UserLayout layout);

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

// Declares the clip, page, groups and every parameter of the overlay.
void describe_overlay_params(OFX::ImageEffectDescriptor& desc, UserLayout layout);

} // namespace vtc
