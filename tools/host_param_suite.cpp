// The parameter suite of the development host: parameters' properties, values and keys.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <iterator>
#include <memory>
#include <mutex>

#include "ofx/ofx_names.h"
#include "tools/dev_host_internal.h"

namespace vtc::devhost {

namespace {

// Reads kOfxParamPropDefault in the shape of the parameter type: one int for integer, boolean and
// choice, one double, two or four double components, or a string. Group, page, push button and any
// other type give std::monostate, since define_param_properties defines no default for them.
ParamValue default_of(const ParamObject& p) {
    const PropertyStore& s = p.props;
    const std::string& t = p.type;
    if (t == kOfxParamTypeInteger || t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice)
        return s.get_int(kOfxParamPropDefault);
    if (t == kOfxParamTypeDouble)
        return s.get_double(kOfxParamPropDefault);
    if (t == kOfxParamTypeDouble2D)
        return std::array<double, 2>{s.get_double(kOfxParamPropDefault, 0),
                                     s.get_double(kOfxParamPropDefault, 1)};
    if (t == kOfxParamTypeRGBA)
        return std::array<double, 4>{
            s.get_double(kOfxParamPropDefault, 0), s.get_double(kOfxParamPropDefault, 1),
            s.get_double(kOfxParamPropDefault, 2), s.get_double(kOfxParamPropDefault, 3)};
    if (t == kOfxParamTypeString)
        return s.get_string(kOfxParamPropDefault);
    return std::monostate{};
}

// Adds a parameter only while the effect is being described: once the owning effect has an
// instance the call gets kOfxStatErrBadHandle, and a name already in the set gets
// kOfxStatErrExists. For a type define_param_properties does not know, kOfxStatErrUnknown comes
// back and the unique_ptr frees the new object, so the set is unchanged.
OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name,
                      OfxPropertySetHandle* props) {
    auto* set = ParamSetObject::from(h);
    if (set == nullptr || type == nullptr || name == nullptr)
        return kOfxStatErrBadHandle;
    if (set->owner->instance != nullptr)
        return kOfxStatErrBadHandle;
    if (set->find(name) != nullptr)
        return kOfxStatErrExists;
    auto p = std::make_unique<ParamObject>();
    p->name = name;
    p->type = type;
    p->owner = set->owner;
    if (!define_param_properties(p->props, type, name))
        return kOfxStatErrUnknown;
    if (props != nullptr)
        *props = p->props.handle();
    // by_name only borrows the object; ordered owns it and keeps the order of definition.
    set->by_name[name] = p.get();
    set->ordered.push_back(std::move(p));
    return kOfxStatOK;
}

// Either out-pointer may be null when the caller wants only the other; an unknown name gives
// kOfxStatErrUnknown and writes nothing.
OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
    auto* set = ParamSetObject::from(h);
    if (set == nullptr || name == nullptr)
        return kOfxStatErrBadHandle;
    ParamObject* p = set->find(name);
    if (p == nullptr)
        return kOfxStatErrUnknown;
    if (param != nullptr)
        *param = p->handle();
    if (props != nullptr)
        *props = p->props.handle();
    return kOfxStatOK;
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle* props) {
    auto* set = ParamSetObject::from(h);
    if (set == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = set->props.handle();
    return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* props) {
    auto* p = ParamObject::from(h);
    if (p == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = p->props.handle();
    return kOfxStatOK;
}

// Hands a value back through the caller's variadic out-pointers, switching on ParamValue's index
// as default_of builds it: 1 int, 2 double, 3 two doubles, 4 four doubles, 5 string; index 0, the
// empty value, is unsupported. For the arrays, a null pointer at a later component returns
// kOfxStatErrValue after the earlier components were already written.
OfxStatus write_value(const ParamValue& v, va_list ap) {
    switch (v.index()) {
    case 1: {
        int* out = va_arg(ap, int*);
        if (out == nullptr)
            return kOfxStatErrValue;
        *out = std::get<int>(v);
        return kOfxStatOK;
    }
    case 2: {
        double* out = va_arg(ap, double*);
        if (out == nullptr)
            return kOfxStatErrValue;
        *out = std::get<double>(v);
        return kOfxStatOK;
    }
    case 3: {
        const auto& a = std::get<std::array<double, 2>>(v);
        for (double x : a) {
            double* out = va_arg(ap, double*);
            if (out == nullptr)
                return kOfxStatErrValue;
            *out = x;
        }
        return kOfxStatOK;
    }
    case 4: {
        const auto& a = std::get<std::array<double, 4>>(v);
        for (double x : a) {
            double* out = va_arg(ap, double*);
            if (out == nullptr)
                return kOfxStatErrValue;
            *out = x;
        }
        return kOfxStatOK;
    }
    case 5: {
        // The string is copied into a shared string and pinned, so the char pointer handed back
        // does not point into the parameter's own value and stays valid after this call returns.
        const char** out = va_arg(ap, const char**);
        if (out == nullptr)
            return kOfxStatErrValue;
        *out = PropertyStore::pin(std::make_shared<const std::string>(std::get<std::string>(v)));
        return kOfxStatOK;
    }
    default:
        return kOfxStatErrUnsupported;
    }
}

// Mirrors write_value on the argument side: an int for integer, boolean and choice, one double per
// component otherwise, and a C string where null becomes an empty string. Types without a value
// consume no argument and give std::monostate, which constrain then refuses.
ParamValue read_value(const ParamObject& p, va_list ap) {
    const std::string& t = p.type;
    if (t == kOfxParamTypeInteger || t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice)
        return va_arg(ap, int);
    if (t == kOfxParamTypeDouble)
        return va_arg(ap, double);
    if (t == kOfxParamTypeDouble2D) {
        const double x = va_arg(ap, double);
        const double y = va_arg(ap, double);
        return std::array<double, 2>{x, y};
    }
    if (t == kOfxParamTypeRGBA) {
        std::array<double, 4> c{};
        for (double& x : c)
            x = va_arg(ap, double);
        return c;
    }
    if (t == kOfxParamTypeString) {
        const char* s = va_arg(ap, const char*);
        return std::string(s != nullptr ? s : "");
    }
    return std::monostate{};
}

// Values exist only on instances, so a descriptor's parameter gets kOfxStatErrBadHandle; with
// at_time false the value at time 0 is used.
OfxStatus get_value(OfxParamHandle h, double time, bool at_time, va_list ap) {
    auto* p = ParamObject::from(h);
    if (p == nullptr || p->owner->instance == nullptr)
        return kOfxStatErrBadHandle;
    const ParamValue v = at_time ? p->value_at(time) : p->value_at(0);
    return write_value(v, ap);
}

// Without keys the static value is copied under the parameter mutex. With keys, or when that
// static value is still empty, the copy stays monostate and value_at(0) answers instead, called
// outside the lock.
OfxStatus paramGetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    auto* p = ParamObject::from(h);
    // Starting from kOfxStatErrBadHandle lets a bad handle fall through to the single va_end
    // below.
    OfxStatus status = kOfxStatErrBadHandle;
    if (p != nullptr && p->owner->instance != nullptr) {
        ParamValue v;
        {
            std::lock_guard lock(p->mutex);
            v = p->keys.empty() ? p->value : ParamValue();
        }
        if (v.index() == 0)
            v = p->value_at(0);
        status = write_value(v, ap);
    }
    va_end(ap);
    return status;
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    va_list ap;
    va_start(ap, time);
    const OfxStatus status = get_value(h, time, true, ap);
    va_end(ap);
    return status;
}

// Derivatives and integrals of parameters are not offered, so plugins get kOfxStatErrUnsupported.
OfxStatus paramGetDerivative(OfxParamHandle, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}

// Clamps numbers into the declared range, as editing hosts do; refuses a choice outside its
// options.
OfxStatus constrain(const ParamObject& p, ParamValue& v) {
    const PropertyStore& s = p.props;
    // With min 0 and max 10, 15 is stored as 10 and -3 as 0; the initial bounds from
    // define_param_properties (INT_MIN to INT_MAX, or -DBL_MAX to DBL_MAX) leave every value as
    // given until the plugin narrows them.
    if (p.type == kOfxParamTypeInteger) {
        v = std::clamp(std::get<int>(v), s.get_int(kOfxParamPropMin), s.get_int(kOfxParamPropMax));
    } else if (p.type == kOfxParamTypeDouble) {
        v = std::clamp(std::get<double>(v), s.get_double(kOfxParamPropMin),
                       s.get_double(kOfxParamPropMax));
    } else if (p.type == kOfxParamTypeDouble2D) {
        auto a = std::get<std::array<double, 2>>(v);
        // Each of the two components clamps against its own entry of min and max.
        for (int i = 0; i < 2; ++i)
            a[i] = std::clamp(a[i], s.get_double(kOfxParamPropMin, i),
                              s.get_double(kOfxParamPropMax, i));
        v = a;
    } else if (p.type == kOfxParamTypeChoice) {
        // The option count is the current dimension of kOfxParamPropChoiceOption, which starts
        // empty: with three options the value 3 is refused, and with none every value is.
        const int n = s.get_dimension(kOfxParamPropChoiceOption);
        if (std::get<int>(v) < 0 || std::get<int>(v) >= n)
            return kOfxStatErrValue;
    } else if (p.type == kOfxParamTypeBoolean) {
        // Any nonzero boolean is stored as 1, so 5 becomes 1.
        v = std::get<int>(v) != 0 ? 1 : 0;
    } else if (v.index() == 0) {
        return kOfxStatErrUnsupported;
    }
    return kOfxStatOK;
}

// With a time, a key at exactly that time is added or replaced and the static value is left alone;
// without one, every key is dropped and the static value replaced, so a plain set flattens a keyed
// parameter. kOfxParamPropIsAnimating is written after the parameter mutex is released, 1 while
// any key remains.
OfxStatus store_value(ParamObject& p, ParamValue v, std::optional<double> time) {
    if (const OfxStatus status = constrain(p, v); status != kOfxStatOK)
        return status;
    bool animating = false;
    {
        std::lock_guard lock(p.mutex);
        if (time) {
            p.keys[*time] = std::move(v);
        } else {
            p.keys.clear();
            p.value = std::move(v);
        }
        animating = !p.keys.empty();
    }
    p.props.set(kOfxParamPropIsAnimating, 0, animating ? 1 : 0);
    return kOfxStatOK;
}

// The plugin's write path: a parameter with refuse_value_writes set fails with kOfxStatErrValue
// before any argument is read. Only after a successful store is the name appended to the owner's
// plugin_writes, under writes_mutex, and notify_plugin_edit called; a clamped value still counts,
// a refused choice does not.
OfxStatus set_from_plugin(OfxParamHandle h, std::optional<double> time, va_list ap) {
    auto* p = ParamObject::from(h);
    if (p == nullptr || p->owner->instance == nullptr)
        return kOfxStatErrBadHandle;
    if (p->refuse_value_writes.load())
        return kOfxStatErrValue;
    const OfxStatus status = store_value(*p, read_value(*p, ap), time);
    if (status == kOfxStatOK) {
        {
            std::lock_guard lock(p->owner->writes_mutex);
            p->owner->plugin_writes.push_back(p->name);
        }
        notify_plugin_edit(*p);
    }
    return status;
}

OfxStatus paramSetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    const OfxStatus status = set_from_plugin(h, std::nullopt, ap);
    va_end(ap);
    return status;
}

OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime time, ...) {
    va_list ap;
    va_start(ap, time);
    const OfxStatus status = set_from_plugin(h, time, ap);
    va_end(ap);
    return status;
}

OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned int* n) {
    auto* p = ParamObject::from(h);
    if (p == nullptr || n == nullptr)
        return kOfxStatErrBadHandle;
    // The count is read under the same mutex that store_value holds while changing keys.
    std::lock_guard lock(p->mutex);
    *n = static_cast<unsigned int>(p->keys.size());
    return kOfxStatOK;
}

// nth counts keys in the container's iteration order; nth at or past the count gives
// kOfxStatErrBadIndex.
OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned int nth, OfxTime* time) {
    auto* p = ParamObject::from(h);
    if (p == nullptr || time == nullptr)
        return kOfxStatErrBadHandle;
    std::lock_guard lock(p->mutex);
    if (nth >= p->keys.size())
        return kOfxStatErrBadIndex;
    *time = std::next(p->keys.begin(), nth)->first;
    return kOfxStatOK;
}

// Direction 0 wants a key exactly at time, a positive direction the first key after it, and a
// negative one a key before time whose successor is missing or at or after time. With keys
// iterated as 1, 5, 9 and time 5: direction 0 gives index 1, positive gives 2, negative gives 0;
// with no match the answer is kOfxStatFailed.
OfxStatus paramGetKeyIndex(OfxParamHandle h, OfxTime time, int direction, int* index) {
    auto* p = ParamObject::from(h);
    if (p == nullptr || index == nullptr)
        return kOfxStatErrBadHandle;
    std::lock_guard lock(p->mutex);
    int i = 0;
    for (auto it = p->keys.begin(); it != p->keys.end(); ++it, ++i) {
        if ((direction == 0 && it->first == time) || (direction > 0 && it->first > time)) {
            *index = i;
            return kOfxStatOK;
        }
        if (direction < 0 && it->first < time &&
            (std::next(it) == p->keys.end() || std::next(it)->first >= time)) {
            *index = i;
            return kOfxStatOK;
        }
    }
    return kOfxStatFailed;
}

// A time with no key exactly there gives kOfxStatErrBadIndex. Removing the only remaining key
// first copies its value into the static value, so the parameter keeps that value once no keys are
// left.
OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime time) {
    auto* p = ParamObject::from(h);
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    std::lock_guard lock(p->mutex);
    const auto it = p->keys.find(time);
    if (it == p->keys.end())
        return kOfxStatErrBadIndex;
    if (p->keys.size() == 1)
        p->value = it->second;
    p->keys.erase(it);
    return kOfxStatOK;
}

// The static value takes the value of the first key in iteration order; with no keys it is left as
// it was.
OfxStatus paramDeleteAllKeys(OfxParamHandle h) {
    auto* p = ParamObject::from(h);
    if (p == nullptr)
        return kOfxStatErrBadHandle;
    std::lock_guard lock(p->mutex);
    if (!p->keys.empty())
        p->value = p->keys.begin()->second;
    p->keys.clear();
    return kOfxStatOK;
}

OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) {
    return kOfxStatErrUnsupported;
}

// Edit blocks only nest a counter; the name is checked for null but not kept.
OfxStatus paramEditBegin(OfxParamSetHandle h, const char* name) {
    auto* set = ParamSetObject::from(h);
    if (set == nullptr || name == nullptr)
        return kOfxStatErrBadHandle;
    ++set->edit_depth;
    return kOfxStatOK;
}

OfxStatus paramEditEnd(OfxParamSetHandle h) {
    auto* set = ParamSetObject::from(h);
    if (set == nullptr)
        return kOfxStatErrBadHandle;
    // An end without a matching begin fails rather than taking the counter below zero.
    if (set->edit_depth == 0)
        return kOfxStatFailed;
    --set->edit_depth;
    return kOfxStatOK;
}

// Entries must stay in the field order of OfxParameterSuiteV1, since plugins call through the
// struct by position.
const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,      paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet,
    paramGetValue,    paramGetValueAtTime, paramGetDerivative,     paramGetIntegral,
    paramSetValue,    paramSetValueAtTime, paramGetNumKeys,        paramGetKeyTime,
    paramGetKeyIndex, paramDeleteKey,      paramDeleteAllKeys,     paramCopy,
    paramEditBegin,   paramEditEnd,
};

} // namespace

// The table has static storage, so the returned pointer stays valid for the whole program.
const OfxParameterSuiteV1* parameter_suite() {
    return &kParameterSuite;
}

// Returns false for any type outside the ten listed, which paramDefine turns into
// kOfxStatErrUnknown. The name fills the label, short and long labels and script name alike.
// Groups, pages and push buttons stop after the common set, with no default, range or animation
// properties.
bool define_param_properties(PropertyStore& p, const std::string& type, const std::string& name) {
    const bool is_int = type == kOfxParamTypeInteger;
    const bool is_double = type == kOfxParamTypeDouble;
    const bool is_2d = type == kOfxParamTypeDouble2D;
    const bool is_rgba = type == kOfxParamTypeRGBA;
    const bool is_bool = type == kOfxParamTypeBoolean;
    const bool is_choice = type == kOfxParamTypeChoice;
    const bool is_string = type == kOfxParamTypeString;
    const bool is_group = type == kOfxParamTypeGroup;
    const bool is_page = type == kOfxParamTypePage;
    const bool is_button = type == kOfxParamTypePushButton;
    if (!(is_int || is_double || is_2d || is_rgba || is_bool || is_choice || is_string ||
          is_group || is_page || is_button))
        return false;

    p.define_string(kOfxPropType, {kOfxTypeParameter});
    p.define_string(kOfxPropName, {name});
    p.define_string(kOfxPropLabel, {name});
    p.define_string(kOfxPropShortLabel, {name});
    p.define_string(kOfxPropLongLabel, {name});
    p.define_string(kOfxParamPropType, {type});
    p.define_int(kOfxParamPropSecret, {0});
    p.define_string(kOfxParamPropHint, {""});
    p.define_string(kOfxParamPropScriptName, {name});
    p.define_string(kOfxParamPropParent, {""});
    p.define_int(kOfxParamPropEnabled, {1});
    p.define_pointer(kOfxParamPropDataPtr);
    if (is_group) {
        p.define_int(kOfxParamPropGroupOpen, {1});
        return true;
    }
    if (is_page) {
        p.define_string(kOfxParamPropPageChild, {}, true);
        return true;
    }
    if (is_button)
        return true;

    // String, choice and boolean parameters start as not animating, in line with
    // define_host_properties, which declares no string, choice or boolean animation.
    p.define_int(kOfxParamPropAnimates, {is_string || is_choice || is_bool ? 0 : 1});
    p.define_int(kOfxParamPropIsAnimating, {0});
    p.define_int(kOfxParamPropIsAutoKeying, {0});
    p.define_int(kOfxParamPropPersistant, {1});
    p.define_int(kOfxParamPropEvaluateOnChange, {1});
    p.define_int(kOfxParamPropPluginMayWrite, {0});
    p.define_int(kOfxParamPropCanUndo, {1});
    p.define_string(kOfxParamPropCacheInvalidation, {kOfxParamInvalidateValueChange});
    if (is_int) {
        p.define_int(kOfxParamPropDefault, {0});
        // Starting at the full int range means constrain clamps nothing until the plugin sets real
        // bounds.
        p.define_int(kOfxParamPropMin, {INT_MIN});
        p.define_int(kOfxParamPropMax, {INT_MAX});
        p.define_int(kOfxParamPropDisplayMin, {INT_MIN});
        p.define_int(kOfxParamPropDisplayMax, {INT_MAX});
    } else if (is_double || is_2d) {
        const int n = is_2d ? 2 : 1;
        // Each of these holds one entry per component: one for a double, two for a 2D value.
        p.define_double(kOfxParamPropDefault, std::vector<double>(n, 0.0));
        p.define_double(kOfxParamPropMin, std::vector<double>(n, -DBL_MAX));
        p.define_double(kOfxParamPropMax, std::vector<double>(n, DBL_MAX));
        p.define_double(kOfxParamPropDisplayMin, std::vector<double>(n, -DBL_MAX));
        p.define_double(kOfxParamPropDisplayMax, std::vector<double>(n, DBL_MAX));
        // The increment stays a single value even for 2D parameters.
        p.define_double(kOfxParamPropIncrement, {1});
        p.define_int(kOfxParamPropDigits, {2});
        p.define_string(kOfxParamPropDoubleType, {kOfxParamDoubleTypePlain});
        if (is_2d)
            p.define_string(kOfxParamPropDimensionLabel, {"x", "y"});
    } else if (is_rgba) {
        p.define_double(kOfxParamPropDefault, {0, 0, 0, 0});
        p.define_string(kOfxParamPropDimensionLabel, {"r", "g", "b", "a"});
    } else if (is_bool) {
        p.define_int(kOfxParamPropDefault, {0});
    } else if (is_choice) {
        p.define_int(kOfxParamPropDefault, {0});
        // Options start as an empty variable-length list for the plugin to fill; constrain counts
        // them to accept or refuse a choice.
        p.define_string(kOfxParamPropChoiceOption, {}, true);
    } else if (is_string) {
        p.define_string(kOfxParamPropDefault, {""});
        p.define_string(kOfxParamPropStringMode, {kOfxParamStringIsSingleLine});
        p.define_int(kOfxParamPropStringFilePathExists, {1});
    }
    return true;
}

// Gives code outside this unit the same default that default_of computes.
ParamValue default_param_value(const ParamObject& p) {
    return default_of(p);
}

// A host-side store: constrained like a plugin write, but with no refuse_value_writes check, no
// plugin_writes entry and no notify_plugin_edit.
OfxStatus store_param_value(ParamObject& p, ParamValue v, std::optional<double> time) {
    return store_value(p, std::move(v), time);
}

} // namespace vtc::devhost
