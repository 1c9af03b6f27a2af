#include <stdexcept>

#include "overlay/instance/velotrace_plugin.h"
#include "overlay/layout/layout_capture.h"

namespace vtc {

namespace internal {

namespace {

constexpr const char* kMismatch = "Layout preset does not match this plug-in version.";
constexpr const char* kNotApplied = "Layout preset values could not be applied.";

std::size_t letter_index(char letter) {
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

void VelotracePlugin::build_layout_fields() {
    const auto schema = overlay_layout_schema();
    layout_fields_.clear();
    layout_fields_.reserve(schema.size());
    for (const auto& entry : schema) {
        OFX::Param* param = nullptr;
        switch (entry.letter) {
        case 'b':
            param = fetchBooleanParam(entry.key);
            break;
        case 'i':
            if (getParamType(entry.key) == OFX::eIntParam) {
                param = fetchIntParam(entry.key);
            } else {
                param = fetchChoiceParam(entry.key);
            }
            break;
        case 'd':
            param = fetchDoubleParam(entry.key);
            break;
        case 'p':
            param = fetchDouble2DParam(entry.key);
            break;
        case 'c':
            param = fetchRGBAParam(entry.key);
            break;
        default:
            param = fetchStringParam(entry.key);
            break;
        }
        layout_fields_.push_back(LayoutField{entry.key, entry.letter, param, entry.plain_value});
    }
}

LayoutValue VelotracePlugin::read_layout_field(const LayoutField& field, double time) const {
    OFX::Param* p = field.param;
    switch (field.letter) {
    case 'b':
        return static_cast<OFX::BooleanParam*>(p)->getValueAtTime(time);
    case 'i':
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

// Writes one value; false when the value's kind does not fit the parameter.
bool VelotracePlugin::write_layout_field(const LayoutField& field, const LayoutValue& value) {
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

void VelotracePlugin::capture_layout_preset(LayoutPreset& preset, double time) const {
    preset.clear();
    for (const auto& field : layout_fields_) {
        if (preset.find(field.key) == preset.end()) {
            preset.emplace(field.key, read_layout_field(field, time));
        }
    }
}

bool VelotracePlugin::apply_layout_preset(const LayoutPreset& preset, const LayoutPreset& current,
                                          std::string& message, bool only_changed) {
    if (preset.size() > current.size()) {
        message = kMismatch;
        return false;
    }
    for (const auto& [key, value] : preset) {
        const auto it = current.find(key);
        if (it == current.end() || it->second.index() != value.index()) {
            message = kMismatch;
            return false;
        }
    }
    for (const auto& [key, value] : current) {
        if (preset.find(key) == preset.end() && !is_optional_layout_key(key)) {
            message = kMismatch;
            return false;
        }
    }
    LayoutPreset merged = current;
    for (const auto& [key, value] : preset) {
        merged[key] = value;
    }
    if (only_changed && merged == current) {
        message.clear();
        return true;
    }
    const bool saved = applying_layout_;
    applying_layout_ = true;
    try {
        for (const auto& field : layout_fields_) {
            const auto m = merged.find(field.key);
            if (m == merged.end()) {
                throw std::runtime_error("layout key missing");
            }
            if (only_changed) {
                const auto c = current.find(field.key);
                if (c != current.end() && c->second == m->second) {
                    continue;
                }
                if (static_cast<OFX::ValueParam*>(field.param)->getNumKeys() > 0) {
                    continue;
                }
            }
            if (!write_layout_field(field, m->second)) {
                throw std::runtime_error("layout value of another kind");
            }
        }
    } catch (...) {
        applying_layout_ = saved;
        message = kNotApplied;
        return false;
    }
    message.clear();
    applying_layout_ = saved;
    return true;
}

bool VelotracePlugin::apply_layout_preset_over_current(const LayoutPreset& preset,
                                                       std::string& message, bool only_changed) {
    LayoutPreset current;
    capture_layout_preset(current, 0.0);
    return apply_layout_preset(preset, current, message, only_changed);
}

} // namespace internal

} // namespace vtc
