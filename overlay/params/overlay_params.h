#pragma once

// The overlay's parameter set: the describe-in-context declarations of the clip, the page, the
// global parameters and the 26 per-gauge families, with the declarations it shares with the gauge
// effects (effect_services/params/effect_params.h). Labels, hints and translated options are
// looked up once, in the interface language current at describe time. Everything here runs on the
// host thread that describes the effect; host failures propagate as the Support library's
// exceptions.

#include <string_view>

#include "effect_services/params/definers.h"
#include "ofx/support.h"

namespace vtc {

// The whole parameter family of one catalogue row, under the group "layout.gauge_selection".
void define_gauge_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                         const OFX::GroupParamDescriptor& selection_group, int row,
                         UserLayout layout);

// A weather placement offset "gauge.weather." + suffix in the Content group.
OFX::Double2DParamDescriptor* define_overlay_weather_offset_param(
    OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
    const OFX::GroupParamDescriptor& content, std::string_view suffix, std::string_view label,
    UserLayout layout);

// Keeps on the page only parameters that are not hidden, plus "data.relink_fit" and
// "layout.status", in definition order.
void prune_page_children(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page);

// Declares the clip, page, groups and every parameter of the overlay.
void describe_overlay_params(OFX::ImageEffectDescriptor& desc, UserLayout layout);

} // namespace vtc
