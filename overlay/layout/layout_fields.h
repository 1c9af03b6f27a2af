#pragma once

// A layout bound to an effect's parameters: the handles of every layout key, reading them into a
// layout and writing a layout back, and the rule for laying one layout over another.

#include <optional>
#include <string>
#include <vector>

#include "effect_services/params/base/param_values.h"
#include "ofx/support.h"

namespace vtc {

inline constexpr const char* kLayoutMismatchMessage =
    "Layout preset does not match this plug-in version.";

// One parameter of the layout schema with the handle that holds it.
struct LayoutField {
    std::string key;
    char letter;
    OFX::Param* param;
    bool plain_value; // read without a time (the altitude grid counts)
};

// The handles of every key of the overlay's layout, in write order. Throws when the effect lacks
// one of them.
std::vector<LayoutField> bind_layout_fields(OFX::ParamSet& effect);

LayoutValue read_layout_field(const LayoutField& field, double time);
// Writes one value; false when the value's kind does not fit the parameter.
bool write_layout_field(const LayoutField& field, const LayoutValue& value);

// Replaces preset with the fields' values at a time; the first field of a key wins.
void capture_layout_fields(const std::vector<LayoutField>& fields, LayoutPreset& preset,
                           double time);

// The current layout with the preset's values laid over it. The preset may hold only keys of the
// current layout, each with a value of the same kind, and may lack only optional keys; otherwise
// answers nothing and sets message.
std::optional<LayoutPreset> merge_layout_preset(const LayoutPreset& preset,
                                                const LayoutPreset& current, std::string& message);

} // namespace vtc
