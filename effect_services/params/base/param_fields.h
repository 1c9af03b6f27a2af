#pragma once

// Reading parameter values into the renderer's style, and the field tables of the parameter
// groups: each field names one parameter, the group's handle that holds it and the style member
// its value goes to, so that fetching and reading walk one table. Handles are fetched once on the
// UI thread when an instance is built; reads run on render threads and only call the host's
// parameter suite through those handles.

#include <cstdint>
#include <string>
#include <tuple>

#include "effect_services/params/base/param_names.h"
#include "ofx/support.h"
#include "render/records/gauge_records.h"

namespace vtc {

// Parameter values at `time` as style fields.
Rgba read_colour(const OFX::RGBAParam* param, double time);
Offset2 read_offset(const OFX::Double2DParam* param, double time);
float read_float(const OFX::DoubleParam* param, double time);

// Option conversions of the style fields.
std::int32_t font_from_option(int option) noexcept;
std::int32_t weight_from_option(int option) noexcept;
// "Decimal places" options: -1 (automatic) to 3 digits; distance decimals -1 to 2.
std::int32_t decimals_from_option(int option) noexcept;
std::int32_t distance_decimals_from_option(int option) noexcept;

// One parameter of a group: its name (a key suffix or a GaugeParamName), the group's handle and
// the style member it is read into.
template <typename Group, typename Param, typename Value, typename Name>
struct ParamField {
    Name name;
    Param* Group::*handle;
    Value GaugeStyle::*value;
};

template <typename Group, typename Param, typename Value, typename Name>
ParamField(Name, Param* Group::*, Value GaugeStyle::*) -> ParamField<Group, Param, Value, Name>;

// A choice read through a conversion of its option.
template <typename Group, typename Value, typename Name>
struct ChoiceField {
    Name name;
    OFX::ChoiceParam* Group::*handle;
    Value GaugeStyle::*value;
    Value (*convert)(int option) noexcept;
};

template <typename Group, typename Value, typename Name>
ChoiceField(Name, OFX::ChoiceParam* Group::*, Value GaugeStyle::*, Value (*)(int) noexcept)
    -> ChoiceField<Group, Value, Name>;

inline void fetch_param(OFX::ParamSet& effect, const std::string& key, OFX::DoubleParam*& param) {
    param = effect.fetchDoubleParam(key);
}
inline void fetch_param(OFX::ParamSet& effect, const std::string& key, OFX::RGBAParam*& param) {
    param = effect.fetchRGBAParam(key);
}
inline void fetch_param(OFX::ParamSet& effect, const std::string& key, OFX::BooleanParam*& param) {
    param = effect.fetchBooleanParam(key);
}
inline void fetch_param(OFX::ParamSet& effect, const std::string& key, OFX::Double2DParam*& param) {
    param = effect.fetchDouble2DParam(key);
}
inline void fetch_param(OFX::ParamSet& effect, const std::string& key, OFX::IntParam*& param) {
    param = effect.fetchIntParam(key);
}
inline void fetch_param(OFX::ParamSet& effect, const std::string& key, OFX::StringParam*& param) {
    param = effect.fetchStringParam(key);
}
inline void fetch_param(OFX::ParamSet& effect, const std::string& key, OFX::ChoiceParam*& param) {
    param = effect.fetchChoiceParam(key);
}

inline void read_param(const OFX::DoubleParam* param, double time, float& value) {
    value = read_float(param, time);
}
inline void read_param(const OFX::RGBAParam* param, double time, Rgba& value) {
    value = read_colour(param, time);
}
inline void read_param(const OFX::BooleanParam* param, double time, bool& value) {
    value = param->getValueAtTime(time);
}
inline void read_param(const OFX::Double2DParam* param, double time, Offset2& value) {
    value = read_offset(param, time);
}
// Counts and texts do not animate: their current value.
inline void read_param(const OFX::IntParam* param, double, std::int32_t& value) {
    value = param->getValue();
}
inline void read_param(const OFX::StringParam* param, double, std::string& value) {
    value = param->getValue();
}

// The key of a field named by a GaugeParamName, for a kind's gauge in the form.
inline auto gauge_keys_of(EffectForm form, GaugeKind kind) {
    return [form, kind](const GaugeParamName& name) { return gauge_param_key(name, form, kind); };
}

// Fetches every field whose key (key_of its name) is not empty. A declared parameter the host
// lacks throws.
template <typename Group, typename Fields, typename KeyOf>
void fetch_fields(OFX::ParamSet& effect, Group& group, const Fields& fields, KeyOf key_of) {
    std::apply(
        [&](const auto&... field) {
            const auto fetch = [&](const auto& f) {
                const std::string key = key_of(f.name);
                if (!key.empty()) {
                    fetch_param(effect, key, group.*f.handle);
                }
            };
            (fetch(field), ...);
        },
        fields);
}

template <typename Group, typename Param, typename Value, typename Name>
void read_field(const Group& group, const ParamField<Group, Param, Value, Name>& field, double time,
                GaugeStyle& style) {
    if (const Param* param = group.*field.handle) {
        read_param(param, time, style.*field.value);
    }
}

template <typename Group, typename Value, typename Name>
void read_field(const Group& group, const ChoiceField<Group, Value, Name>& field, double time,
                GaugeStyle& style) {
    if (const OFX::ChoiceParam* param = group.*field.handle) {
        style.*field.value = field.convert(param->getValueAtTime(time));
    }
}

// Reads every fetched field into the style.
template <typename Group, typename Fields>
void read_fields(const Group& group, const Fields& fields, double time, GaugeStyle& style) {
    std::apply([&](const auto&... field) { (read_field(group, field, time, style), ...); }, fields);
}

} // namespace vtc
