#pragma once

// The building blocks of a parameter set: each defines one parameter, sets its translated labels,
// takes its default from the user default layout (or the given value), clamps it and appends it
// to the page. None sets a group unless it takes one. The overlay and the gauge effects declare
// their parameters with them. Everything here runs on the host thread that describes the effect;
// host failures propagate as the Support library's exceptions.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "effect_services/params/base/param_values.h"
#include "ofx/support.h"
#include "render/records/palette.h"

namespace vtc {

// The user default layout of one describe call, or null when none is in use.
using UserLayout = const LayoutPreset*;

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
                                                    const Rgba& fallback, UserLayout layout);
OFX::ChoiceParamDescriptor* define_overlay_font_family_param(OFX::ImageEffectDescriptor& desc,
                                                             OFX::PageParamDescriptor& page,
                                                             const std::string& key,
                                                             std::string_view label, int fallback,
                                                             UserLayout layout);
OFX::ChoiceParamDescriptor*
define_overlay_font_weight_param(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                                 const std::string& key, std::string_view label, UserLayout layout);

namespace params {

inline constexpr std::array<const char*, 4> kFontFamilies{"Helvetica Neue", "Avenir Next", "Menlo",
                                                          "Arial"};
inline constexpr std::array<const char*, 3> kFontWeights{"Regular", "Medium", "Bold"};

int clamp_int(std::int64_t value, int minimum, int maximum);
// NaN never reaches a default: it falls back to the minimum.
double clamp_double(double value, double minimum, double maximum);

// The translation of english in the interface language.
std::string tr(std::string_view english);
std::string str(std::string_view text);

// Never shown by the host; the instance still reads it.
void hide(OFX::ParamDescriptor& param);
void set_hidden_if(OFX::ParamDescriptor* param, bool hidden);
void set_group(OFX::ParamDescriptor* param, const OFX::GroupParamDescriptor& group);

// The chunk flags of the hidden project-data and snapshot strings.
void make_hidden_store(OFX::StringParamDescriptor& param);
// A read-only status line.
void make_status(OFX::StringParamDescriptor& param);

OFX::PushButtonParamDescriptor* define_button(OFX::ImageEffectDescriptor& desc,
                                              OFX::PageParamDescriptor& page,
                                              const std::string& key, std::string_view label,
                                              const OFX::GroupParamDescriptor* group);
OFX::StringParamDescriptor* define_string(OFX::ImageEffectDescriptor& desc,
                                          OFX::PageParamDescriptor& page, const std::string& key,
                                          std::string_view label, const std::string& value);
// A hidden revision counter that makes the host re-render when it changes.
OFX::IntParamDescriptor* define_revision(OFX::ImageEffectDescriptor& desc,
                                         OFX::PageParamDescriptor& page, const std::string& key);
OFX::GroupParamDescriptor* define_group(OFX::ImageEffectDescriptor& desc, const std::string& key,
                                        std::string_view label, bool open,
                                        const OFX::GroupParamDescriptor* parent);
// A choice whose default (from the layout, else fallback) is clamped to its option count.
OFX::ChoiceParamDescriptor* define_choice(OFX::ImageEffectDescriptor& desc,
                                          OFX::PageParamDescriptor& page, const std::string& key,
                                          std::string_view label, int fallback, int option_count,
                                          UserLayout layout);
// A two-dimensional offset, (0, 0) unless the layout holds one, within +-limit.
OFX::Double2DParamDescriptor* define_offset(OFX::ImageEffectDescriptor& desc,
                                            OFX::PageParamDescriptor& page, const std::string& key,
                                            std::string_view label, double limit,
                                            double display_limit, std::string_view hint,
                                            UserLayout layout);

struct Option {
    std::string_view text;
    bool translated;
};

// Options whose text doubles as their label (a hint line each).
void append_labelled_options(OFX::ChoiceParamDescriptor& choice,
                             std::initializer_list<Option> options);
// Options without labels: the hint stays untouched.
void append_plain_options(OFX::ChoiceParamDescriptor& choice,
                          std::initializer_list<Option> options);

} // namespace params

} // namespace vtc
