/*
 * Connects the layout schema to an effect's parameters and moves values between them and a
 * LayoutPreset. bind_layout_fields fetches one handle per schema entry, choosing the fetch by the
 * entry's letter. read_layout_field and write_layout_field then cast the stored handle back by
 * that same letter, so a field's letter and handle must agree. capture_layout_fields builds a
 * preset from the bound fields, and merge_layout_preset checks a loaded preset against such a
 * captured one before it is written back.
 */
#include "overlay/layout/layout_fields.h"

#include "overlay/layout/layout_capture.h"
#include "overlay/params/gauge_catalogue.h"

namespace vtc {

namespace {

// The alternative of LayoutValue that a value letter holds.
std::size_t letter_index(char letter) {
    // The order b, i, d, p, c, s matches the order of LayoutValue's alternatives, which
    // write_layout_field compares with value.index(). Any other letter maps to the string
    // alternative, as bind and read also treat it.
    switch (letter) {
    case 'b':
        return 0;
    case 'i':
        return 1;
    case 'd':
        return 2;
    case 'p':
        return 3;
    case 'c':
        return 4;
    default:
        return 5;
    }
}

} // namespace

std::vector<LayoutField> bind_layout_fields(OFX::ParamSet& effect) {
    const auto schema = overlay_layout_schema();
    std::vector<LayoutField> fields;
    fields.reserve(schema.size());
    for (const auto& entry : schema) {
        OFX::Param* param = nullptr;
        switch (entry.letter) {
        case 'b':
            param = effect.fetchBooleanParam(entry.key);
            break;
        case 'i':
            // An 'i' key may be held by an integer or a choice parameter. The host's reported type
            // decides here, and read and write ask the handle again.
            if (effect.getParamType(entry.key) == OFX::eIntParam) {
                param = effect.fetchIntParam(entry.key);
            } else {
                param = effect.fetchChoiceParam(entry.key);
            }
            break;
        case 'd':
            param = effect.fetchDoubleParam(entry.key);
            break;
        case 'p':
            param = effect.fetchDouble2DParam(entry.key);
            break;
        case 'c':
            param = effect.fetchRGBAParam(entry.key);
            break;
        // 's' and any unrecognised letter both bind a string parameter.
        default:
            param = effect.fetchStringParam(entry.key);
            break;
        }
        fields.push_back(LayoutField{entry.key, entry.letter, param, entry.plain_value});
    }
    return fields;
}

LayoutValue read_layout_field(const LayoutField& field, double time) {
    OFX::Param* p = field.param;
    switch (field.letter) {
    case 'b':
        return static_cast<OFX::BooleanParam*>(p)->getValueAtTime(time);
    case 'i':
        // Both integer kinds yield an int32. plain_value is consulted only here, so a plain 'b' or
        // 'd' field would still be read at the time.
        if (p->getType() == OFX::eIntParam) {
            auto* param = static_cast<OFX::IntParam*>(p);
            return std::int32_t{field.plain_value ? param->getValue()
                                                  : param->getValueAtTime(time)};
        } else {
            auto* param = static_cast<OFX::ChoiceParam*>(p);
            return std::int32_t{field.plain_value ? param->getValue()
                                                  : param->getValueAtTime(time)};
        }
    case 'd':
        return static_cast<OFX::DoubleParam*>(p)->getValueAtTime(time);
    case 'p': {
        const OfxPointD v = static_cast<OFX::Double2DParam*>(p)->getValueAtTime(time);
        return LayoutPosition{v.x, v.y};
    }
    case 'c': {
        const OfxRGBAColourD v = static_cast<OFX::RGBAParam*>(p)->getValueAtTime(time);
        return LayoutColor{v.r, v.g, v.b, v.a};
    }
    default:
        return static_cast<OFX::StringParam*>(p)->getValueAtTime(time);
    }
}

bool write_layout_field(const LayoutField& field, const LayoutValue& value) {
    // Checking the alternative first keeps the std::get calls below from throwing. For example, a
    // double offered to a 'b' field returns false and changes nothing.
    if (value.index() != letter_index(field.letter)) {
        return false;
    }
    OFX::Param* p = field.param;
    switch (field.letter) {
    case 'b':
        static_cast<OFX::BooleanParam*>(p)->setValue(std::get<bool>(value));
        break;
    case 'i':
        if (p->getType() == OFX::eIntParam) {
            static_cast<OFX::IntParam*>(p)->setValue(std::get<std::int32_t>(value));
        } else {
            static_cast<OFX::ChoiceParam*>(p)->setValue(std::get<std::int32_t>(value));
        }
        break;
    case 'd':
        static_cast<OFX::DoubleParam*>(p)->setValue(std::get<double>(value));
        break;
    case 'p': {
        const auto& v = std::get<LayoutPosition>(value);
        static_cast<OFX::Double2DParam*>(p)->setValue(v.x, v.y);
        break;
    }
    case 'c': {
        const auto& v = std::get<LayoutColor>(value);
        static_cast<OFX::RGBAParam*>(p)->setValue(v.red, v.green, v.blue, v.alpha);
        break;
    }
    default:
        static_cast<OFX::StringParam*>(p)->setValue(std::get<std::string>(value));
        break;
    }
    return true;
}

void capture_layout_fields(const std::vector<LayoutField>& fields, LayoutPreset& preset,
                           double time) {
    preset.clear();
    for (const auto& field : fields) {
        // Looking the key up first skips reading the parameter again when a key repeats, so the
        // first bound field of a key supplies its value.
        if (preset.find(field.key) == preset.end()) {
            preset.emplace(field.key, read_layout_field(field, time));
        }
    }
}

std::optional<LayoutPreset> merge_layout_preset(const LayoutPreset& preset,
                                                const LayoutPreset& current, std::string& message) {
    // Keys in a preset are unique, so a preset larger than current must hold a key that current
    // lacks; this rejects it before any lookup.
    if (preset.size() > current.size()) {
        message = kLayoutMismatchMessage;
        return std::nullopt;
    }
    for (const auto& [key, value] : preset) {
        const auto it = current.find(key);
        // The same key with a different alternative, such as a double where current holds a bool,
        // also counts as a mismatch.
        if (it == current.end() || it->second.index() != value.index()) {
            message = kLayoutMismatchMessage;
            return std::nullopt;
        }
    }
    for (const auto& [key, value] : current) {
        // A key that current has but the preset lacks is accepted only when is_optional_layout_key
        // allows it; it then keeps its current value in the merge.
        if (preset.find(key) == preset.end() && !is_optional_layout_key(key)) {
            message = kLayoutMismatchMessage;
            return std::nullopt;
        }
    }
    // Starting from current lets optional keys the preset omits keep their values; every preset
    // key is then overwritten. For example, if current holds a = 1 and an optional b = true, a
    // preset holding only a = 2 merges to a = 2, b = true.
    LayoutPreset merged = current;
    for (const auto& [key, value] : preset) {
        merged[key] = value;
    }
    return merged;
}

} // namespace vtc
