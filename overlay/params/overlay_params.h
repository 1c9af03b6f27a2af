#pragma once

// The overlay's parameter set: the describe-in-context declarations of the clip, the page, the
// global parameters and the 26 per-gauge families, with the declarations it shares with the gauge
// effects (effect_services/params/sets/effect_params.h and
// effect_services/params/sets/gauge_style_params.h). Labels, hints and translated options are
// looked up once, in the interface language current at describe time. Everything here runs on the
// host thread that describes the effect; host failures propagate as the Support library's
// exceptions.

#include "effect_services/params/base/definers.h"
#include "ofx/support.h"

namespace vtc {

// The whole parameter family of one catalogue row, under the group "layout.gauge_selection".
void define_gauge_params(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                         const OFX::GroupParamDescriptor& selection_group, int row,
                         UserLayout layout);

// Keeps on the page only parameters that are not hidden, plus "data.relink_fit" and
// "layout.status", in definition order.
void prune_page_children(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page);

// Declares the clip, page, groups and every parameter of the overlay.
void describe_overlay_params(OFX::ImageEffectDescriptor& desc, UserLayout layout);

} // namespace vtc
