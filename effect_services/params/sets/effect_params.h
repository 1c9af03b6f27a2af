#pragma once

// The parameter declarations the overlay and the gauge effects share. Labels, hints and translated
// options are looked up once, in the interface language current at describe time. Everything here
// runs on the host thread that describes the effect; host failures propagate as the Support
// library's exceptions.

#include <string>
#include <string_view>

#include "effect_services/params/base/definers.h"
#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

// The output clip "Output": RGBA, tiles.
void define_output_clip(OFX::ImageEffectDescriptor& desc);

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

} // namespace vtc
