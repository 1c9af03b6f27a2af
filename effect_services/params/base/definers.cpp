/*
 * Implements the parameter definers. Each one defines the parameter on the descriptor, labels it
 * in the current interface language, takes its default from the user default layout when that
 * layout holds an entry of the right type, clamps that default into the parameter's range and adds
 * the parameter to the page. Every layout look-up goes through one template that yields null for a
 * missing layout, a missing key or a value of another alternative, so each preset_*_or falls back
 * in all three cases.
 */
#include "effect_services/params/base/definers.h"

#include <algorithm>
#include <cmath>

#include "i18n/ui_language.h"

namespace vtc {

namespace {

using params::clamp_double;
using params::clamp_int;
using params::define_choice;
using params::kFontFamilies;
using params::kFontWeights;
using params::tr;

// Returns a pointer into the stored variant only when it holds T. The pointer stays valid only as
// long as the layout does.
template <typename T>
const T* preset_entry(UserLayout layout, std::string_view key) {
    if (layout == nullptr) {
        return nullptr;
    }
    const auto it = layout->find(std::string(key));
    if (it == layout->end()) {
        return nullptr;
    }
    // A key that holds another type yields null, so a wrongly typed entry falls back like a
    // missing one instead of throwing.
    return std::get_if<T>(&it->second);
}

} // namespace

namespace params {

// Clamps in 64 bits before narrowing, so out-of-range values become a bound instead of wrapping;
// for example, 5000000000 with the range 0..3 gives 3. std::clamp requires minimum <= maximum.
int clamp_int(std::int64_t value, int minimum, int maximum) {
    return static_cast<int>(std::clamp<std::int64_t>(value, minimum, maximum));
}

// NaN never reaches a default: it falls back to the minimum.
double clamp_double(double value, double minimum, double maximum) {
    if (std::isnan(value)) {
        return minimum;
    }
    return std::clamp(value, minimum, maximum);
}

// Uses the current interface language rather than a passed one, so labels follow whatever language
// is set when the effect is described.
std::string tr(std::string_view english) {
    return translate_current(english);
}

std::string str(std::string_view text) {
    return std::string(text);
}

void hide(OFX::ParamDescriptor& param) {
    param.setIsSecret(true);
}

// The chunk flags of the hidden project-data and snapshot strings.
void make_hidden_store(OFX::StringParamDescriptor& param) {
    // Changes to these stores neither trigger a render nor create undo steps, yet they are saved
    // with the project and hidden from the user.
    param.setAnimates(false);
    param.setEvaluateOnChange(false);
    param.setCanUndo(false);
    param.setIsPersistant(true);
    param.setIsSecret(true);
}

OFX::PushButtonParamDescriptor* define_button(OFX::ImageEffectDescriptor& desc,
                                              OFX::PageParamDescriptor& page,
                                              const std::string& key, std::string_view label,
                                              const OFX::GroupParamDescriptor* group) {
    // The button goes into the group only when one is given; it is added to the page either way.
    auto* param = desc.definePushButtonParam(key);
    set_translated_labels(*param, label);
    if (group != nullptr) {
        param->setParent(*group);
    }
    page.addChild(*param);
    return param;
}

OFX::StringParamDescriptor* define_string(OFX::ImageEffectDescriptor& desc,
                                          OFX::PageParamDescriptor& page, const std::string& key,
                                          std::string_view label, const std::string& value) {
    // The value becomes the default as it is, with no layout look-up or clamping. A caller that
    // wants the layout's string passes it in, as GaugeDefiner::text does.
    auto* param = desc.defineStringParam(key);
    set_translated_labels(*param, label);
    param->setDefault(value);
    page.addChild(*param);
    return param;
}

// A read-only status line.
void make_status(OFX::StringParamDescriptor& param) {
    // Disabled so the user cannot edit it, and evaluate-on-change is off so writing a status
    // causes no re-render.
    param.setStringType(OFX::eStringTypeSingleLine);
    param.setAnimates(false);
    param.setEvaluateOnChange(false);
    param.setEnabled(false);
}

// A hidden revision counter that makes the host re-render when it changes.
OFX::IntParamDescriptor* define_revision(OFX::ImageEffectDescriptor& desc,
                                         OFX::PageParamDescriptor& page, const std::string& key) {
    // A change invalidates cached results for all values, which is what forces the re-render.
    auto* param = desc.defineIntParam(key);
    param->setDefault(0);
    param->setAnimates(false);
    param->setCacheInvalidation(OFX::eCacheInvalidateValueAll);
    param->setIsSecret(true);
    page.addChild(*param);
    return param;
}

OFX::GroupParamDescriptor* define_group(OFX::ImageEffectDescriptor& desc, const std::string& key,
                                        std::string_view label, bool open,
                                        const OFX::GroupParamDescriptor* parent) {
    // Groups are not added to the page here. Only the optional parent is set, and open decides
    // whether the group starts expanded.
    auto* group = desc.defineGroupParam(key);
    set_translated_labels(*group, label);
    group->setOpen(open);
    if (parent != nullptr) {
        group->setParent(*parent);
    }
    return group;
}

// Options whose text doubles as their label (a hint line each).
void append_labelled_options(OFX::ChoiceParamDescriptor& choice,
                             std::initializer_list<Option> options) {
    for (const auto& option : options) {
        const std::string text = option.translated ? tr(option.text) : str(option.text);
        choice.appendOption(text, text);
    }
}

// Options without labels: the hint stays untouched.
void append_plain_options(OFX::ChoiceParamDescriptor& choice,
                          std::initializer_list<Option> options) {
    for (const auto& option : options) {
        choice.appendOption(option.translated ? tr(option.text) : str(option.text));
    }
}

OFX::ChoiceParamDescriptor* define_choice(OFX::ImageEffectDescriptor& desc,
                                          OFX::PageParamDescriptor& page, const std::string& key,
                                          std::string_view label, int fallback, int option_count,
                                          UserLayout layout) {
    auto* param = desc.defineChoiceParam(key);
    set_translated_labels(*param, label);
    // The layout's integer wins over fallback and is then clamped into 0..option_count-1; for
    // example, 7 with 4 options gives 3, and -2 gives 0. The caller appends the options after this
    // returns.
    param->setDefault(clamp_int(preset_choice_or(layout, key, fallback), 0, option_count - 1));
    page.addChild(*param);
    return param;
}

OFX::Double2DParamDescriptor* define_offset(OFX::ImageEffectDescriptor& desc,
                                            OFX::PageParamDescriptor& page, const std::string& key,
                                            std::string_view label, double limit,
                                            double display_limit, std::string_view hint,
                                            UserLayout layout) {
    auto* param = desc.defineDouble2DParam(key);
    set_translated_labels(*param, label);
    const LayoutPosition value = preset_position_or(layout, key, {0.0, 0.0});
    // Each axis is clamped to +-limit on its own, and a NaN axis falls to -limit; for example,
    // (12, -300) with a limit of 100 gives (12, -100).
    param->setDefault(clamp_double(value.x, -limit, limit), clamp_double(value.y, -limit, limit));
    param->setRange(-limit, -limit, limit, limit);
    // display_limit only sets the span the host's slider shows; setRange above is the hard bound.
    param->setDisplayRange(-display_limit, -display_limit, display_limit, display_limit);
    param->setHint(tr(hint));
    page.addChild(*param);
    return param;
}

void set_group(OFX::ParamDescriptor* param, const OFX::GroupParamDescriptor& group) {
    if (param != nullptr) {
        param->setParent(group);
    }
}

// Only ever hides: a false flag leaves an earlier hide in place instead of unhiding the parameter.
void set_hidden_if(OFX::ParamDescriptor* param, bool hidden) {
    if (param != nullptr && hidden) {
        param->setIsSecret(true);
    }
}

} // namespace params

bool preset_bool_or(UserLayout layout, std::string_view key, bool fallback) {
    const auto* value = preset_entry<bool>(layout, key);
    return value != nullptr ? *value : fallback;
}

// Used both for choices and for int parameters; an entry stored as a double is not taken here and
// falls back.
std::int32_t preset_choice_or(UserLayout layout, std::string_view key, std::int32_t fallback) {
    const auto* value = preset_entry<std::int32_t>(layout, key);
    return value != nullptr ? *value : fallback;
}

double preset_number_or(UserLayout layout, std::string_view key, double fallback) {
    const auto* value = preset_entry<double>(layout, key);
    return value != nullptr ? *value : fallback;
}

LayoutPosition preset_position_or(UserLayout layout, std::string_view key,
                                  LayoutPosition fallback) {
    const auto* value = preset_entry<LayoutPosition>(layout, key);
    return value != nullptr ? *value : fallback;
}

LayoutColor preset_colour_or(UserLayout layout, std::string_view key, LayoutColor fallback) {
    const auto* value = preset_entry<LayoutColor>(layout, key);
    return value != nullptr ? *value : fallback;
}

// The fallback is taken by value and moved out when no entry matches; a found entry is copied.
std::string preset_string_or(UserLayout layout, std::string_view key, std::string fallback) {
    const auto* value = preset_entry<std::string>(layout, key);
    return value != nullptr ? *value : std::move(fallback);
}

// All three label forms use one translated text, so whichever label the host picks shows the same
// wording.
void set_translated_labels(OFX::ParamDescriptor& param, std::string_view english) {
    const std::string label = tr(english);
    param.setLabels(label, label, label);
}

OFX::BooleanParamDescriptor* define_overlay_bool_param(OFX::ImageEffectDescriptor& desc,
                                                       OFX::PageParamDescriptor& page,
                                                       const std::string& key,
                                                       std::string_view label, bool fallback,
                                                       UserLayout layout) {
    auto* param = desc.defineBooleanParam(key);
    set_translated_labels(*param, label);
    param->setDefault(preset_bool_or(layout, key, fallback));
    page.addChild(*param);
    return param;
}

OFX::IntParamDescriptor* define_overlay_int_param(OFX::ImageEffectDescriptor& desc,
                                                  OFX::PageParamDescriptor& page,
                                                  const std::string& key, std::string_view label,
                                                  int minimum, int maximum, int fallback,
                                                  UserLayout layout) {
    auto* param = desc.defineIntParam(key);
    set_translated_labels(*param, label);
    // The default is read as an int32 layout entry and clamped to minimum..maximum; the display
    // range equals the hard range.
    param->setDefault(clamp_int(preset_choice_or(layout, key, fallback), minimum, maximum));
    param->setRange(minimum, maximum);
    param->setDisplayRange(minimum, maximum);
    param->setAnimates(false);
    page.addChild(*param);
    return param;
}

OFX::DoubleParamDescriptor*
define_overlay_double_param(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor& page,
                            const std::string& key, std::string_view label, double fallback,
                            double minimum, double maximum, UserLayout layout) {
    auto* param = desc.defineDoubleParam(key);
    set_translated_labels(*param, label);
    // A layout number outside minimum..maximum is pulled to the nearest bound; for example, 2.5
    // with the range 0..1 gives 1.
    param->setDefault(clamp_double(preset_number_or(layout, key, fallback), minimum, maximum));
    param->setRange(minimum, maximum);
    param->setDisplayRange(minimum, maximum);
    page.addChild(*param);
    return param;
}

OFX::RGBAParamDescriptor* define_overlay_rgba_param(OFX::ImageEffectDescriptor& desc,
                                                    OFX::PageParamDescriptor& page,
                                                    const std::string& key, std::string_view label,
                                                    const Rgba& fallback, UserLayout layout) {
    auto* param = desc.defineRGBAParam(key);
    set_translated_labels(*param, label);
    // The palette colour is widened to double so it can serve as the layout fallback. Each channel
    // is then clamped to 0..1, so a NaN channel becomes 0.
    const LayoutColor colour =
        preset_colour_or(layout, key,
                         {static_cast<double>(fallback.r), static_cast<double>(fallback.g),
                          static_cast<double>(fallback.b), static_cast<double>(fallback.a)});
    param->setDefault(clamp_double(colour.red, 0.0, 1.0), clamp_double(colour.green, 0.0, 1.0),
                      clamp_double(colour.blue, 0.0, 1.0), clamp_double(colour.alpha, 0.0, 1.0));
    page.addChild(*param);
    return param;
}

OFX::ChoiceParamDescriptor* define_overlay_font_family_param(OFX::ImageEffectDescriptor& desc,
                                                             OFX::PageParamDescriptor& page,
                                                             const std::string& key,
                                                             std::string_view label, int fallback,
                                                             UserLayout layout) {
    // Four options, matching kFontFamilies, so the default is clamped to 0..3. Family names are
    // appended untranslated, as both name and label.
    auto* param = define_choice(desc, page, key, label, fallback, 4, layout);
    for (const char* family : kFontFamilies) {
        param->appendOption(family, family);
    }
    return param;
}

OFX::ChoiceParamDescriptor* define_overlay_font_weight_param(OFX::ImageEffectDescriptor& desc,
                                                             OFX::PageParamDescriptor& page,
                                                             const std::string& key,
                                                             std::string_view label,
                                                             UserLayout layout) {
    // The default index is 2 (Bold in kFontWeights) unless the layout says otherwise, and it is
    // clamped to 0..2. Weight names are translated and used as both name and label.
    auto* param = define_choice(desc, page, key, label, 2, 3, layout);
    for (const char* weight : kFontWeights) {
        const std::string text = tr(weight);
        param->appendOption(text, text);
    }
    return param;
}

} // namespace vtc
