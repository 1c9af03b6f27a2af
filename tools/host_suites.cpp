// The C suites of the development host.

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ofx/ofx_names.h"
#include "tools/dev_host_internal.h"

namespace vtc::devhost {

namespace {

std::atomic<Host*> g_active_host{nullptr};

// ---- Property suite ----------------------------------------------------------------------------

PropertyStore* store(OfxPropertySetHandle h) {
    return PropertyStore::from(h);
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* name, int index, void* value) {
    auto* s = store(h);
    return s == nullptr ? kOfxStatErrBadHandle : s->set(name, index, value);
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* name, int index, const char* value) {
    auto* s = store(h);
    if (s == nullptr)
        return kOfxStatErrBadHandle;
    if (value == nullptr)
        return kOfxStatErrValue;
    return s->set(name, index, std::make_shared<const std::string>(value));
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* name, int index, double value) {
    auto* s = store(h);
    return s == nullptr ? kOfxStatErrBadHandle : s->set(name, index, value);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* name, int index, int value) {
    auto* s = store(h);
    return s == nullptr ? kOfxStatErrBadHandle : s->set(name, index, value);
}

template <typename T, typename Make>
OfxStatus setN(OfxPropertySetHandle h, const char* name, int count, const T* values, PropType type,
               Make make) {
    auto* s = store(h);
    if (s == nullptr)
        return kOfxStatErrBadHandle;
    if (count < 0 || (count > 0 && values == nullptr))
        return kOfxStatErrBadIndex;
    std::vector<PropValue> v;
    for (int i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<T, const char*>) {
            if (values[i] == nullptr)
                return kOfxStatErrValue;
        }
        v.push_back(make(values[i]));
    }
    return s->set_n(name, type, std::move(v));
}

OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* name, int count, void* const* value) {
    return setN(h, name, count, value, PropType::Pointer, [](void* p) { return PropValue(p); });
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* name, int count,
                         const char* const* value) {
    return setN(h, name, count, value, PropType::String,
                [](const char* p) { return PropValue(std::make_shared<const std::string>(p)); });
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* name, int count, const double* value) {
    return setN(h, name, count, value, PropType::Double, [](double d) { return PropValue(d); });
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* name, int count, const int* value) {
    return setN(h, name, count, value, PropType::Int, [](int i) { return PropValue(i); });
}

template <typename T>
OfxStatus getOne(OfxPropertySetHandle h, const char* name, int index, PropType type, T* out) {
    auto* s = store(h);
    if (s == nullptr)
        return kOfxStatErrBadHandle;
    if (out == nullptr)
        return kOfxStatErrValue;
    PropValue v;
    const OfxStatus status = s->get(name, index, type, v);
    if (status != kOfxStatOK)
        return status;
    if constexpr (std::is_same_v<T, char*>)
        *out =
            const_cast<char*>(PropertyStore::pin(std::get<std::shared_ptr<const std::string>>(v)));
    else if constexpr (std::is_same_v<T, void*>)
        *out = std::get<void*>(v);
    else if constexpr (std::is_same_v<T, double>)
        *out = std::get<double>(v);
    else
        *out = std::get<int>(v);
    return kOfxStatOK;
}

OfxStatus propGetPointer(OfxPropertySetHandle h, const char* name, int index, void** value) {
    return getOne(h, name, index, PropType::Pointer, value);
}
OfxStatus propGetString(OfxPropertySetHandle h, const char* name, int index, char** value) {
    return getOne(h, name, index, PropType::String, value);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* name, int index, double* value) {
    return getOne(h, name, index, PropType::Double, value);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* name, int index, int* value) {
    return getOne(h, name, index, PropType::Int, value);
}

template <typename T>
OfxStatus getN(OfxPropertySetHandle h, const char* name, int count, PropType type, T* out) {
    auto* s = store(h);
    if (s == nullptr)
        return kOfxStatErrBadHandle;
    int dim = 0;
    if (const OfxStatus status = s->dimension(name, dim); status != kOfxStatOK)
        return status;
    if (count < 0 || count > dim)
        return kOfxStatErrBadIndex;
    for (int i = 0; i < count; ++i)
        if (const OfxStatus status = getOne(h, name, i, type, out + i); status != kOfxStatOK)
            return status;
    return kOfxStatOK;
}

OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* name, int count, void** value) {
    return getN(h, name, count, PropType::Pointer, value);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* name, int count, char** value) {
    return getN(h, name, count, PropType::String, value);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* name, int count, double* value) {
    return getN(h, name, count, PropType::Double, value);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* name, int count, int* value) {
    return getN(h, name, count, PropType::Int, value);
}
OfxStatus propReset(OfxPropertySetHandle h, const char* name) {
    auto* s = store(h);
    return s == nullptr ? kOfxStatErrBadHandle : s->reset(name);
}
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* name, int* count) {
    auto* s = store(h);
    if (s == nullptr)
        return kOfxStatErrBadHandle;
    if (count == nullptr)
        return kOfxStatErrValue;
    return s->dimension(name, *count);
}

const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer, propSetString,  propSetDouble,    propSetInt,     propSetPointerN,
    propSetStringN, propSetDoubleN, propSetIntN,      propGetPointer, propGetString,
    propGetDouble,  propGetInt,     propGetPointerN,  propGetStringN, propGetDoubleN,
    propGetIntN,    propReset,      propGetDimension,
};

// ---- Image-effect suite ------------------------------------------------------------------------

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props) {
    auto* e = EffectObject::from(h);
    if (e == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = e->props.handle();
    return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* params) {
    auto* e = EffectObject::from(h);
    if (e == nullptr || params == nullptr)
        return kOfxStatErrBadHandle;
    *params = e->params.handle();
    return kOfxStatOK;
}

OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props) {
    auto* e = EffectObject::from(h);
    if (e == nullptr || e->instance != nullptr || name == nullptr)
        return kOfxStatErrBadHandle;
    ClipObject* clip = e->find_clip(name);
    if (clip == nullptr) {
        auto c = std::make_unique<ClipObject>();
        c->name = name;
        c->owner = e;
        define_clip_descriptor_properties(c->props, name);
        clip = c.get();
        e->clips.push_back(std::move(c));
    }
    if (props != nullptr)
        *props = clip->props.handle();
    return kOfxStatOK;
}

OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
    auto* e = EffectObject::from(h);
    if (e == nullptr || name == nullptr || clip == nullptr)
        return kOfxStatErrBadHandle;
    ClipObject* c = e->find_clip(name);
    if (c == nullptr)
        return kOfxStatErrUnknown;
    *clip = c->handle();
    if (props != nullptr)
        *props = c->props.handle();
    return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* props) {
    auto* c = ClipObject::from(h);
    if (c == nullptr || props == nullptr)
        return kOfxStatErrBadHandle;
    *props = c->props.handle();
    return kOfxStatOK;
}

OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime time, const OfxRectD*,
                       OfxPropertySetHandle* image) {
    auto* c = ClipObject::from(h);
    if (c == nullptr || image == nullptr)
        return kOfxStatErrBadHandle;
    *image = nullptr;
    RenderContext* ctx = current_render(c->owner);
    if (ctx == nullptr || c->name != kOfxImageEffectOutputClipName || time != ctx->time ||
        !ctx->request->provide_image)
        return kOfxStatFailed;
    const RenderedImage& px = *ctx->image;
    auto img = std::make_unique<ImageObject>();
    img->pixels = ctx->image;
    img->host = c->owner->host;
    PropertyStore& p = *img;
    const OfxRectI b = px.bounds();
    p.define_string(kOfxPropType, {kOfxTypeImage});
    p.define_string(kOfxImageEffectPropPixelDepth, {ctx->request->depth});
    p.define_string(kOfxImageEffectPropComponents, {ctx->request->components});
    p.define_string(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    p.define_double(kOfxImageEffectPropRenderScale,
                    {ctx->request->render_scale[0], ctx->request->render_scale[1]});
    p.define_double(kOfxImagePropPixelAspectRatio,
                    {c->owner->props.get_double(kOfxImageEffectPropProjectPixelAspectRatio)});
    p.define_pointer(kOfxImagePropData, ctx->image->data());
    p.define_int(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    p.define_int(kOfxImagePropRegionOfDefinition, {b.x1, b.y1, b.x2, b.y2});
    p.define_int(kOfxImagePropRowBytes, {px.row_bytes()});
    p.define_string(kOfxImagePropField, {kOfxImageFieldNone});
    p.define_string(kOfxImagePropUniqueIdentifier, {std::to_string(time)});
    img->host->image_fetched();
    *image = img.release()->handle();
    return kOfxStatOK;
}

OfxStatus clipReleaseImage(OfxPropertySetHandle h) {
    auto* s = PropertyStore::from(h);
    if (s == nullptr)
        return kOfxStatErrBadHandle;
    // Only the stores of images carry image data.
    if (!s->has(kOfxImagePropData))
        return kOfxStatErrBadHandle;
    auto* img = static_cast<ImageObject*>(s);
    img->host->image_released();
    delete img;
    return kOfxStatOK;
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime, OfxRectD* bounds) {
    auto* c = ClipObject::from(h);
    if (c == nullptr || bounds == nullptr || c->owner->instance == nullptr)
        return kOfxStatErrBadHandle;
    const PropertyStore& p = c->owner->props;
    const double x = p.get_double(kOfxImageEffectPropProjectOffset, 0);
    const double y = p.get_double(kOfxImageEffectPropProjectOffset, 1);
    *bounds = {x, y, x + p.get_double(kOfxImageEffectPropProjectSize, 0),
               y + p.get_double(kOfxImageEffectPropProjectSize, 1)};
    return kOfxStatOK;
}

int abortRender(OfxImageEffectHandle h) {
    auto* e = EffectObject::from(h);
    return e != nullptr && e->host->aborting() ? 1 : 0;
}

struct ImageMemory {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t n, OfxImageMemoryHandle* handle) {
    if (handle == nullptr)
        return kOfxStatErrBadHandle;
    try {
        auto* m = new ImageMemory{std::vector<unsigned char>(n), 0};
        *handle = reinterpret_cast<OfxImageMemoryHandle>(m);
        return kOfxStatOK;
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    }
}
OfxStatus imageMemoryFree(OfxImageMemoryHandle handle) {
    if (handle == nullptr)
        return kOfxStatErrBadHandle;
    delete reinterpret_cast<ImageMemory*>(handle);
    return kOfxStatOK;
}
OfxStatus imageMemoryLock(OfxImageMemoryHandle handle, void** ptr) {
    if (handle == nullptr || ptr == nullptr)
        return kOfxStatErrBadHandle;
    auto* m = reinterpret_cast<ImageMemory*>(handle);
    ++m->locks;
    *ptr = m->bytes.data();
    return kOfxStatOK;
}
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle handle) {
    if (handle == nullptr)
        return kOfxStatErrBadHandle;
    auto* m = reinterpret_cast<ImageMemory*>(handle);
    m->locks = std::max(0, m->locks - 1);
    return kOfxStatOK;
}

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortRender,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock,
};

// ---- Parameter suite ---------------------------------------------------------------------------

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
    set->by_name[name] = p.get();
    set->ordered.push_back(std::move(p));
    return kOfxStatOK;
}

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

OfxStatus get_value(OfxParamHandle h, double time, bool at_time, va_list ap) {
    auto* p = ParamObject::from(h);
    if (p == nullptr || p->owner->instance == nullptr)
        return kOfxStatErrBadHandle;
    const ParamValue v = at_time ? p->value_at(time) : p->value_at(0);
    return write_value(v, ap);
}

OfxStatus paramGetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    auto* p = ParamObject::from(h);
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
    if (p.type == kOfxParamTypeInteger) {
        v = std::clamp(std::get<int>(v), s.get_int(kOfxParamPropMin), s.get_int(kOfxParamPropMax));
    } else if (p.type == kOfxParamTypeDouble) {
        v = std::clamp(std::get<double>(v), s.get_double(kOfxParamPropMin),
                       s.get_double(kOfxParamPropMax));
    } else if (p.type == kOfxParamTypeDouble2D) {
        auto a = std::get<std::array<double, 2>>(v);
        for (int i = 0; i < 2; ++i)
            a[i] = std::clamp(a[i], s.get_double(kOfxParamPropMin, i),
                              s.get_double(kOfxParamPropMax, i));
        v = a;
    } else if (p.type == kOfxParamTypeChoice) {
        const int n = s.get_dimension(kOfxParamPropChoiceOption);
        if (std::get<int>(v) < 0 || std::get<int>(v) >= n)
            return kOfxStatErrValue;
    } else if (p.type == kOfxParamTypeBoolean) {
        v = std::get<int>(v) != 0 ? 1 : 0;
    } else if (v.index() == 0) {
        return kOfxStatErrUnsupported;
    }
    return kOfxStatOK;
}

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
    std::lock_guard lock(p->mutex);
    *n = static_cast<unsigned int>(p->keys.size());
    return kOfxStatOK;
}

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
    if (set->edit_depth == 0)
        return kOfxStatFailed;
    --set->edit_depth;
    return kOfxStatOK;
}

const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,      paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet,
    paramGetValue,    paramGetValueAtTime, paramGetDerivative,     paramGetIntegral,
    paramSetValue,    paramSetValueAtTime, paramGetNumKeys,        paramGetKeyTime,
    paramGetKeyIndex, paramDeleteKey,      paramDeleteAllKeys,     paramCopy,
    paramEditBegin,   paramEditEnd,
};

// ---- Multithread suite -------------------------------------------------------------------------

thread_local unsigned int t_thread_index = 0;
thread_local bool t_spawned = false;

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
    if (func == nullptr)
        return kOfxStatFailed;
    if (t_spawned)
        return kOfxStatErrExists;
    if (n == 0)
        return kOfxStatOK;
    Host* host = active_host();
    if (host == nullptr)
        return kOfxStatFailed;
    host->note_multithread(n);
    try {
        host->run_on_threads(n, [=](unsigned int i) {
            t_thread_index = i;
            func(i, n, arg);
        });
    } catch (const std::system_error&) {
        return kOfxStatFailed;
    }
    return kOfxStatOK;
}

OfxStatus multiThreadNumCPUs(unsigned int* n) {
    if (n == nullptr)
        return kOfxStatFailed;
    Host* host = active_host();
    *n = host != nullptr ? host->cpu_count() : 1;
    return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned int* index) {
    if (index == nullptr)
        return kOfxStatFailed;
    *index = t_spawned ? t_thread_index : 0;
    return kOfxStatOK;
}

int multiThreadIsSpawnedThread() {
    return t_spawned ? 1 : 0;
}

struct HostMutex {
    std::recursive_mutex mutex;
};

OfxStatus mutexCreate(OfxMutexHandle* mutex, int lockCount) {
    if (mutex == nullptr)
        return kOfxStatErrBadHandle;
    auto* m = new HostMutex;
    for (int i = 0; i < lockCount; ++i)
        m->mutex.lock();
    *mutex = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
}
OfxStatus mutexDestroy(const OfxMutexHandle mutex) {
    if (mutex == nullptr)
        return kOfxStatErrBadHandle;
    delete reinterpret_cast<HostMutex*>(mutex);
    return kOfxStatOK;
}
OfxStatus mutexLock(const OfxMutexHandle mutex) {
    if (mutex == nullptr)
        return kOfxStatErrBadHandle;
    reinterpret_cast<HostMutex*>(mutex)->mutex.lock();
    return kOfxStatOK;
}
OfxStatus mutexUnLock(const OfxMutexHandle mutex) {
    if (mutex == nullptr)
        return kOfxStatErrBadHandle;
    reinterpret_cast<HostMutex*>(mutex)->mutex.unlock();
    return kOfxStatOK;
}
OfxStatus mutexTryLock(const OfxMutexHandle mutex) {
    if (mutex == nullptr)
        return kOfxStatErrBadHandle;
    return reinterpret_cast<HostMutex*>(mutex)->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    multiThread,  multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate,  mutexDestroy,       mutexLock,        mutexUnLock,
    mutexTryLock,
};

// ---- Message suite -----------------------------------------------------------------------------

std::string format_text(const char* format, va_list ap) {
    if (format == nullptr)
        return {};
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

Host* host_of(void* handle) {
    auto* e = EffectObject::from(static_cast<OfxImageEffectHandle>(handle));
    return e != nullptr ? e->host : active_host();
}

OfxStatus message(void* handle, const char* type, const char* id, const char* format, ...) {
    Host* host = host_of(handle);
    if (host == nullptr || type == nullptr)
        return kOfxStatFailed;
    va_list ap;
    va_start(ap, format);
    HostMessage m{type, id != nullptr ? id : "", format_text(format, ap), false};
    va_end(ap);
    host->add_message(std::move(m));
    return std::strcmp(type, kOfxMessageQuestion) == 0 ? kOfxStatReplyYes : kOfxStatOK;
}

OfxStatus setPersistentMessage(void* handle, const char* type, const char* id, const char* format,
                               ...) {
    auto* e = EffectObject::from(static_cast<OfxImageEffectHandle>(handle));
    if (e == nullptr || e->instance == nullptr || type == nullptr)
        return kOfxStatErrBadHandle;
    va_list ap;
    va_start(ap, format);
    HostMessage m{type, id != nullptr ? id : "", format_text(format, ap), true};
    va_end(ap);
    e->host->add_message(m);
    e->host->set_persistent_message(handle, std::move(m));
    return kOfxStatOK;
}

OfxStatus clearPersistentMessage(void* handle) {
    auto* e = EffectObject::from(static_cast<OfxImageEffectHandle>(handle));
    if (e == nullptr || e->instance == nullptr)
        return kOfxStatErrBadHandle;
    e->host->set_persistent_message(handle, std::nullopt);
    return kOfxStatOK;
}

const OfxMessageSuiteV2 kMessageSuite = {message, setPersistentMessage, clearPersistentMessage};

// ---- Memory suite ------------------------------------------------------------------------------

OfxStatus memoryAlloc(void*, size_t n, void** data) {
    if (data == nullptr)
        return kOfxStatErrBadHandle;
    *data = std::malloc(n == 0 ? 1 : n);
    return *data != nullptr ? kOfxStatOK : kOfxStatErrMemory;
}

OfxStatus memoryFree(void* data) {
    std::free(data);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

} // namespace

void mark_render_thread() noexcept {
    t_spawned = true;
}

Host* active_host() noexcept {
    return g_active_host.load();
}
void set_active_host(Host* host) noexcept {
    g_active_host.store(host);
}

const OfxPropertySuiteV1* property_suite() {
    return &kPropertySuite;
}
const OfxImageEffectSuiteV1* image_effect_suite() {
    return &kImageEffectSuite;
}
const OfxParameterSuiteV1* parameter_suite() {
    return &kParameterSuite;
}
const OfxMultiThreadSuiteV1* multithread_suite() {
    return &kMultiThreadSuite;
}
const OfxMessageSuiteV2* message_suite() {
    return &kMessageSuite;
}
const OfxMemorySuiteV1* memory_suite() {
    return &kMemorySuite;
}

// ---- Properties of the objects -----------------------------------------------------------------

void define_host_properties(PropertyStore& p, const HostOptions& o) {
    p.define_string(kOfxPropType, {kOfxTypeImageEffectHost});
    p.define_string(kOfxPropName, {o.name});
    p.define_string(kOfxPropLabel, {o.label});
    p.define_int(kOfxPropVersion, {o.version[0], o.version[1], o.version[2]});
    p.define_string(kOfxPropVersionLabel,
                    {std::to_string(o.version[0]) + "." + std::to_string(o.version[1]) + "." +
                     std::to_string(o.version[2])});
    p.define_int(kOfxPropAPIVersion, {1, 4});
    p.define_int(kOfxImageEffectHostPropIsBackground, {o.background ? 1 : 0});
    p.define_int(kOfxImageEffectPropSupportsOverlays, {0});
    p.define_int(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.define_int(kOfxImageEffectPropSupportsTiles, {1});
    p.define_int(kOfxImageEffectPropTemporalClipAccess, {0});
    p.define_string(kOfxImageEffectPropSupportedComponents, {kOfxImageComponentRGBA}, true);
    p.define_string(kOfxImageEffectPropSupportedContexts,
                    {kOfxImageEffectContextGenerator, kOfxImageEffectContextFilter,
                     kOfxImageEffectContextGeneral},
                    true);
    p.define_string(kOfxImageEffectPropSupportedPixelDepths, {kOfxBitDepthByte, kOfxBitDepthFloat},
                    true);
    p.define_int(kOfxImageEffectPropSupportsMultipleClipDepths, {o.multiple_clip_depths ? 1 : 0});
    p.define_int(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
    p.define_int(kOfxImageEffectPropSetableFrameRate, {0});
    p.define_int(kOfxImageEffectPropSetableFielding, {0});
    p.define_int(kOfxParamHostPropSupportsStringAnimation, {0});
    p.define_int(kOfxParamHostPropSupportsCustomInteract, {0});
    p.define_int(kOfxParamHostPropSupportsChoiceAnimation, {0});
    p.define_int(kOfxParamHostPropSupportsBooleanAnimation, {0});
    p.define_int(kOfxParamHostPropSupportsCustomAnimation, {0});
    p.define_int(kOfxParamHostPropMaxParameters, {-1});
    p.define_int(kOfxParamHostPropMaxPages, {0});
    p.define_int(kOfxParamHostPropPageRowColumnCount, {0, 0});
}

void define_descriptor_properties(PropertyStore& p) {
    p.define_string(kOfxPropType, {kOfxTypeImageEffect});
    p.define_string(kOfxPropLabel, {""});
    p.define_string(kOfxPropShortLabel, {""});
    p.define_string(kOfxPropLongLabel, {""});
    p.define_int(kOfxPropVersion, {}, true);
    p.define_string(kOfxPropVersionLabel, {""});
    p.define_string(kOfxPropPluginDescription, {""});
    p.define_string(kOfxImageEffectPropSupportedContexts, {}, true);
    p.define_string(kOfxImageEffectPluginPropGrouping, {""});
    p.define_int(kOfxImageEffectPluginPropSingleInstance, {0});
    p.define_string(kOfxImageEffectPluginRenderThreadSafety, {kOfxImageEffectRenderInstanceSafe});
    p.define_int(kOfxImageEffectPluginPropHostFrameThreading, {1});
    p.define_int(kOfxImageEffectPropSupportsMultiResolution, {1});
    p.define_int(kOfxImageEffectPropSupportsTiles, {1});
    p.define_int(kOfxImageEffectPropTemporalClipAccess, {0});
    p.define_string(kOfxImageEffectPropSupportedPixelDepths, {}, true);
    p.define_int(kOfxImageEffectPluginPropFieldRenderTwiceAlways, {1});
    p.define_int(kOfxImageEffectPropSupportsMultipleClipDepths, {0});
    p.define_int(kOfxImageEffectPropSupportsMultipleClipPARs, {0});
    p.define_string(kOfxImageEffectPropContext, {""});
}

void define_instance_properties(PropertyStore& p, const InstanceOptions& o) {
    p.set_string(kOfxPropType, kOfxTypeImageEffectInstance);
    p.set_string(kOfxImageEffectPropContext, o.context);
    p.define_pointer(kOfxPropInstanceData);
    p.define_double(kOfxImageEffectPropProjectSize, {o.project_size[0], o.project_size[1]});
    p.define_double(kOfxImageEffectPropProjectOffset, {o.project_offset[0], o.project_offset[1]});
    p.define_double(kOfxImageEffectPropProjectExtent, {o.project_offset[0] + o.project_size[0],
                                                       o.project_offset[1] + o.project_size[1]});
    p.define_double(kOfxImageEffectPropProjectPixelAspectRatio, {o.pixel_aspect_ratio});
    p.define_double(kOfxImageEffectInstancePropEffectDuration, {o.duration});
    p.define_int(kOfxImageEffectInstancePropSequentialRender, {0});
    p.define_double(kOfxImageEffectPropFrameRate, {o.frame_rate});
    p.define_int(kOfxPropIsInteractive, {o.interactive ? 1 : 0});
}

void define_clip_descriptor_properties(PropertyStore& p, const std::string& name) {
    p.define_string(kOfxPropType, {kOfxTypeClip});
    p.define_string(kOfxPropName, {name});
    p.define_string(kOfxPropLabel, {name});
    p.define_string(kOfxPropShortLabel, {name});
    p.define_string(kOfxPropLongLabel, {name});
    p.define_string(kOfxImageEffectPropSupportedComponents, {}, true);
    p.define_int(kOfxImageEffectPropTemporalClipAccess, {0});
    p.define_int(kOfxImageClipPropOptional, {0});
    p.define_int(kOfxImageClipPropIsMask, {0});
    p.define_int(kOfxImageEffectPropSupportsTiles, {1});
}

void define_clip_instance_properties(PropertyStore& p, const InstanceOptions& o) {
    p.define_string(kOfxImageEffectPropPixelDepth, {o.output_depth});
    p.define_string(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    p.define_string(kOfxImageClipPropUnmappedPixelDepth, {o.output_depth});
    p.define_string(kOfxImageClipPropUnmappedComponents, {kOfxImageComponentRGBA});
    p.define_string(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    p.define_double(kOfxImagePropPixelAspectRatio, {o.pixel_aspect_ratio});
    p.define_double(kOfxImageEffectPropFrameRate, {o.output_frame_rate});
    p.define_double(kOfxImageEffectPropFrameRange, {0, o.duration});
    p.define_string(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    p.define_int(kOfxImageClipPropConnected, {1});
    p.define_double(kOfxImageEffectPropUnmappedFrameRate, {o.output_frame_rate});
    p.define_int(kOfxImageClipPropContinuousSamples, {0});
}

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
        p.define_int(kOfxParamPropMin, {INT_MIN});
        p.define_int(kOfxParamPropMax, {INT_MAX});
        p.define_int(kOfxParamPropDisplayMin, {INT_MIN});
        p.define_int(kOfxParamPropDisplayMax, {INT_MAX});
    } else if (is_double || is_2d) {
        const int n = is_2d ? 2 : 1;
        p.define_double(kOfxParamPropDefault, std::vector<double>(n, 0.0));
        p.define_double(kOfxParamPropMin, std::vector<double>(n, -DBL_MAX));
        p.define_double(kOfxParamPropMax, std::vector<double>(n, DBL_MAX));
        p.define_double(kOfxParamPropDisplayMin, std::vector<double>(n, -DBL_MAX));
        p.define_double(kOfxParamPropDisplayMax, std::vector<double>(n, DBL_MAX));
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
        p.define_string(kOfxParamPropChoiceOption, {}, true);
    } else if (is_string) {
        p.define_string(kOfxParamPropDefault, {""});
        p.define_string(kOfxParamPropStringMode, {kOfxParamStringIsSingleLine});
        p.define_int(kOfxParamPropStringFilePathExists, {1});
    }
    return true;
}

ParamValue default_param_value(const ParamObject& p) {
    return default_of(p);
}

OfxStatus store_param_value(ParamObject& p, ParamValue v, std::optional<double> time) {
    return store_value(p, std::move(v), time);
}

} // namespace vtc::devhost
