// The C suites of the development host (the parameter suite is in host_param_suite.cpp), and the
// properties its objects start with.

#include <algorithm>
#include <atomic>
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

// The host that the multithread calls and message's fallback use when no effect handle identifies
// one.
std::atomic<Host*> g_active_host{nullptr};

// ---- Property suite ----------------------------------------------------------------------------

PropertyStore* store(OfxPropertySetHandle h) {
    return PropertyStore::from(h);
}

// A handle that is not a property store gives kOfxStatErrBadHandle; every other failure is the
// status from set.
OfxStatus propSetPointer(OfxPropertySetHandle h, const char* name, int index, void* value) {
    auto* s = store(h);
    return s == nullptr ? kOfxStatErrBadHandle : s->set(name, index, value);
}
// A null string is refused before anything is stored; otherwise the text is copied into a new
// shared string.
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

// A negative count, or a null array with a positive count, gives kOfxStatErrBadIndex. For strings,
// a null element returns before set_n runs, so nothing is stored. A count of zero sends an empty
// list, which empties a variable property and leaves a fixed one unchanged.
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

// A null out-pointer gives kOfxStatErrValue. A string comes back as text pinned in the current
// thread's ring; the const_cast only fits the suite's char** signature, because the text belongs
// to a const string.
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

// count may be smaller than the dimension but not larger: with four entries, a count of 5 gives
// kOfxStatErrBadIndex. Entries are then read one by one through getOne, so a failure partway
// leaves the earlier entries written.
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
// The count comes from the current values, as dimension reports them.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* name, int* count) {
    auto* s = store(h);
    if (s == nullptr)
        return kOfxStatErrBadHandle;
    if (count == nullptr)
        return kOfxStatErrValue;
    return s->dimension(name, *count);
}

// Entries follow the field order of OfxPropertySuiteV1, since plugins call through it by position.
const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer, propSetString,  propSetDouble,    propSetInt,     propSetPointerN,
    propSetStringN, propSetDoubleN, propSetIntN,      propGetPointer, propGetString,
    propGetDouble,  propGetInt,     propGetPointerN,  propGetStringN, propGetDoubleN,
    propGetIntN,    propReset,      propGetDimension,
};

// ---- Image-effect suite ------------------------------------------------------------------------

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props) {
    // Both descriptors and instances answer here; no instance is required.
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

// Clips can be defined only before an instance exists. Defining a name twice hands back the
// existing clip instead of failing, unlike paramDefine, which answers kOfxStatErrExists.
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

// Unlike paramGetHandle, the clip out-pointer is required here.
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

// Only the output clip, at the exact time of the render now running on the owning effect and when
// the request asks for an image, gets one; any other call gives kOfxStatFailed with the image set
// to null. The new ImageObject shares the render's pixels, and its ownership passes to the plugin
// until clipReleaseImage deletes it.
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
    // Bounds and region of definition are both the rendered image's own bounds.
    p.define_int(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    p.define_int(kOfxImagePropRegionOfDefinition, {b.x1, b.y1, b.x2, b.y2});
    p.define_int(kOfxImagePropRowBytes, {px.row_bytes()});
    p.define_string(kOfxImagePropField, {kOfxImageFieldNone});
    // The identifier is the time as text, so two fetches at the same time get the same identifier.
    p.define_string(kOfxImagePropUniqueIdentifier, {std::to_string(time)});
    // Each fetch is reported to the host and paired with image_released in clipReleaseImage.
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
    // Only clipGetImage defines kOfxImagePropData here, so a store that has it was made as an
    // ImageObject.
    auto* img = static_cast<ImageObject*>(s);
    img->host->image_released();
    delete img;
    return kOfxStatOK;
}

// Ignores the time and answers the project rectangle: offset (10, 20) with size (1920, 1080) gives
// (10, 20, 1930, 1100).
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

// A handle that is not an effect reads as not aborting.
int abortRender(OfxImageEffectHandle h) {
    auto* e = EffectObject::from(h);
    return e != nullptr && e->host->aborting() ? 1 : 0;
}

// locks only counts lock calls; the bytes stay in place and the lock count is never consulted
// before imageMemoryFree.
struct ImageMemory {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

// The bytes start zeroed, as std::vector sizes them; a failed allocation becomes kOfxStatErrMemory
// rather than an exception.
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
    // Every lock hands out the same data pointer.
    ++m->locks;
    *ptr = m->bytes.data();
    return kOfxStatOK;
}
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle handle) {
    if (handle == nullptr)
        return kOfxStatErrBadHandle;
    auto* m = reinterpret_cast<ImageMemory*>(handle);
    // Extra unlocks stop the count at zero.
    m->locks = std::max(0, m->locks - 1);
    return kOfxStatOK;
}

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortRender,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock,
};

// ---- Multithread suite -------------------------------------------------------------------------

thread_local unsigned int t_thread_index = 0;
// Set only through mark_render_thread and never cleared here, so it marks a thread for the rest of
// its life.
thread_local bool t_spawned = false;

// A call from a marked thread gets kOfxStatErrExists, so workers cannot spawn further workers.
// Zero threads succeed without running anything, and no active host gives kOfxStatFailed. Each
// worker stores its own index in its thread-local copy before calling func; a std::system_error
// from run_on_threads becomes kOfxStatFailed.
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

// Without an active host the count is 1.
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

// A recursive mutex, so the thread that holds it may lock it again, matching the lockCount that
// mutexCreate accepts.
struct HostMutex {
    std::recursive_mutex mutex;
};

// The creating thread takes lockCount locks up front and must release each; zero or a negative
// count leaves it unlocked.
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
    // A busy mutex answers kOfxStatFailed instead of blocking.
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

// A handle that is null or not an effect falls back to the active host.
Host* host_of(void* handle) {
    auto* e = EffectObject::from(static_cast<OfxImageEffectHandle>(handle));
    return e != nullptr ? e->host : active_host();
}

// Each message goes into the host's list as not persistent, and a question is answered yes without
// waiting for anyone.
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

// Needs an effect instance; the message goes both into the host's list, as a copy, and into the
// persistent slot for this handle.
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
    // An empty optional is what clears the handle's persistent message.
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
    // std::free accepts null, so no check is needed.
    std::free(data);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

} // namespace

// Marks only the calling thread, making multiThread refuse nested calls there and multiThreadIndex
// report its index.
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

// Version, supported contexts and pixel depths start as empty variable-length lists for the plugin
// to fill while describing itself.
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

// Type and context are changed with set_string, which throws unless both already exist, so
// define_descriptor_properties must run on the same store first. The extent is offset plus size:
// offset (0, 0) with size (1920, 1080) gives (1920, 1080).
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

// Supported components start as an empty variable-length list for the plugin to fill.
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

// Every clip instance starts connected, with its frame range running from 0 to the duration and
// RGBA components at the output depth.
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

} // namespace vtc::devhost
