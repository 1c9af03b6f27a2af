/*
 * Loads OpenFX plug-in binaries with dlopen on Linux and hosts their effects in-process: Binary
 * finds the plug-ins, Plugin runs the load, describe, describe-in-context and create-instance
 * actions, and Host hands out suites, messages, worker threads and reusable images. Plug-ins see
 * every object only as an opaque handle that is really the object's address, and each from()
 * accepts it back only when the object's magic field matches. Plug-ins reach the Host through a
 * plain C suite-fetch function, so the constructor makes its Host the active one. Parameter values
 * can be keyframed and are interpolated per render time, and renders in progress are tracked per
 * thread.
 */
#include "tools/dev_host.h"

#include <dlfcn.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "ofx/ofx_names.h"
#include "tools/dev_host_internal.h"
#include "tools/worker_pool.h"

namespace vtc::devhost {

// ---- Handles -----------------------------------------------------------------------------------

ParamObject* ParamObject::from(OfxParamHandle handle) noexcept {
    // The handle is the object's own address; a null handle or one whose magic field does not
    // match gives null rather than a usable object.
    auto* p = reinterpret_cast<ParamObject*>(handle);
    return p != nullptr && p->magic == kMagic ? p : nullptr;
}

ParamSetObject* ParamSetObject::from(OfxParamSetHandle handle) noexcept {
    auto* p = reinterpret_cast<ParamSetObject*>(handle);
    return p != nullptr && p->magic == kMagic ? p : nullptr;
}

// Looks the name up in by_name; an unknown name gives null.
ParamObject* ParamSetObject::find(const std::string& name) const {
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

ClipObject* ClipObject::from(OfxImageClipHandle handle) noexcept {
    auto* c = reinterpret_cast<ClipObject*>(handle);
    return c != nullptr && c->magic == kMagic ? c : nullptr;
}

EffectObject* EffectObject::from(OfxImageEffectHandle handle) noexcept {
    auto* e = reinterpret_cast<EffectObject*>(handle);
    return e != nullptr && e->magic == kMagic ? e : nullptr;
}

// Linear search in declaration order, so with a repeated name the first clip wins.
ClipObject* EffectObject::find_clip(const std::string& name) const {
    for (const auto& c : clips)
        if (c->name == name)
            return c.get();
    return nullptr;
}

namespace {

// Blends each component on its own: t = 0 gives a, t = 1 gives b, t = 0.5 the midpoint.
template <size_t N>
std::array<double, N> lerp(const std::array<double, N>& a, const std::array<double, N>& b,
                           double t) {
    std::array<double, N> r{};
    for (size_t i = 0; i < N; ++i)
        r[i] = a[i] + (b[i] - a[i]) * t;
    return r;
}

} // namespace

// Holds the mutex so keys cannot change during the lookup. Without keys the plain value is used.
// Before the first key the first key's value is held, and after the last key the last one's. A
// time exactly on a key returns that key. Between keys, doubles (index 2) and 2- and 4-component
// arrays (indexes 3 and 4) are blended linearly; every other kind holds the earlier key's value.
// For example, keys 10 → 0.0 and 20 → 4.0 at time 15 give t = 0.5 and the value 2.0.
ParamValue ParamObject::value_at(double time) const {
    std::lock_guard lock(mutex);
    if (keys.empty())
        return value;
    // lower_bound finds the first key at or after the time, so the key before it lies strictly
    // earlier.
    auto after = keys.lower_bound(time);
    if (after == keys.end())
        return std::prev(after)->second;
    if (after->first == time || after == keys.begin())
        return after->second;
    const auto before = std::prev(after);
    const double t = (time - before->first) / (after->first - before->first);
    const ParamValue& a = before->second;
    const ParamValue& b = after->second;
    if (a.index() == 2)
        return std::get<double>(a) + (std::get<double>(b) - std::get<double>(a)) * t;
    if (a.index() == 3)
        return lerp(std::get<std::array<double, 2>>(a), std::get<std::array<double, 2>>(b), t);
    if (a.index() == 4)
        return lerp(std::get<std::array<double, 4>>(a), std::get<std::array<double, 4>>(b), t);
    return a;
}

// The caller supplies the value to report as the default, so the same call can describe a
// descriptor's default or an instance's current value.
ParamInfo ParamObject::info(const ParamValue& current) const {
    ParamInfo i;
    i.name = name;
    i.type = type;
    i.label = props.get_string(kOfxPropLabel);
    i.default_value = current;
    if (props.has(kOfxParamPropChoiceOption))
        i.options = props.get_strings(kOfxParamPropChoiceOption);
    i.parent = props.get_string(kOfxParamPropParent);
    i.secret = props.get_int(kOfxParamPropSecret) != 0;
    i.enabled = props.get_int(kOfxParamPropEnabled) != 0;
    return i;
}

// An empty property name means the parameter's value itself; any other name blocks writes to that
// one property.
void ParamObject::refuse_writes(const std::string& property, bool refuse) {
    if (property.empty())
        refuse_value_writes.store(refuse);
    else
        props.refuse_writes(property, refuse);
}

// ---- Render contexts ---------------------------------------------------------------------------

namespace {
// A per-thread stack of the renders running on that thread, so nested renders of different effects
// can each find their own context.
thread_local std::vector<RenderContext*> t_renders;
}

// Searches from the top of the stack, so the innermost render of that effect wins; an effect with
// no render running on this thread gives null.
RenderContext* current_render(const EffectObject* effect) noexcept {
    for (auto it = t_renders.rbegin(); it != t_renders.rend(); ++it)
        if ((*it)->effect == effect)
            return *it;
    return nullptr;
}

// Must be paired with pop_render on the same thread, since the stack is thread-local.
void push_render(RenderContext* context) noexcept {
    t_renders.push_back(context);
}
void pop_render() noexcept {
    t_renders.pop_back();
}

// ---- Host --------------------------------------------------------------------------------------

namespace {

// Plug-ins receive this plain C function, which carries no Host pointer, so it asks for the active
// Host. The property-set argument is ignored, and a missing Host or a null name gives null.
const void* fetch_suite_entry(OfxPropertySetHandle, const char* name, int version) {
    Host* host = active_host();
    return host != nullptr && name != nullptr ? host->fetch_suite(name, version) : nullptr;
}

} // namespace

// Records the constructing thread as the main thread. With describe_host off, plug-ins see a null
// host property set. The Host constructed last becomes the active one.
Host::Host(HostOptions options) : options_(std::move(options)) {
    main_thread_ = std::this_thread::get_id();
    define_host_properties(props_, options_);
    ofx_host_.host = options_.describe_host ? props_.handle() : nullptr;
    ofx_host_.fetchSuite = &fetch_suite_entry;
    set_active_host(this);
}

// Images given back by the results that held them, for the next render of their size.
struct Host::ImageShelf {
    static constexpr std::size_t kKept = 8;
    std::mutex mutex;
    std::vector<std::unique_ptr<RenderedImage>> images;
};

// Resets the worker pool first, so its threads stop before the rest of the Host goes away. The
// active slot is cleared only if this Host still holds it, so a newer Host keeps its place.
Host::~Host() {
    pool_.reset();
    if (active_host() == this)
        set_active_host(nullptr);
}

// The pool is created on first use under pool_mutex_, sized by cpu_count, and each of its threads
// is marked as a render thread. The pool is never replaced before destruction, so the pointer
// stays valid after the lock is released. run is called outside the lock so that other callers do
// not wait on it.
void Host::run_on_threads(unsigned int n, const std::function<void(unsigned int)>& task) {
    WorkerPool* pool = nullptr;
    {
        std::lock_guard lock(pool_mutex_);
        if (!pool_)
            pool_ = std::make_unique<WorkerPool>(cpu_count(), &mark_render_thread);
        pool = pool_.get();
    }
    pool->run(n, task);
}

// Copies the shelf pointer under pool_mutex_ and clears it under the shelf's own lock. Images
// still held by results are untouched and go back on the shelf when released.
void Host::drop_kept_images() {
    std::shared_ptr<ImageShelf> shelf;
    {
        std::lock_guard lock(pool_mutex_);
        shelf = images_;
    }
    if (shelf) {
        std::lock_guard lock(shelf->mutex);
        shelf->images.clear();
    }
}

// Reuses a shelved image only when its bounds, float flag, component size and row direction all
// match exactly; otherwise it allocates a new one. A reused image keeps the pixels of its earlier
// render, and only a new one starts zeroed.
std::shared_ptr<RenderedImage> Host::acquire_image(OfxRectI bounds, bool is_float,
                                                   int bytes_per_component, bool negative_rows) {
    std::shared_ptr<ImageShelf> shelf;
    {
        std::lock_guard lock(pool_mutex_);
        if (!images_)
            images_ = std::make_shared<ImageShelf>();
        shelf = images_;
    }
    std::unique_ptr<RenderedImage> image;
    {
        std::lock_guard lock(shelf->mutex);
        for (auto it = shelf->images.begin(); it != shelf->images.end(); ++it) {
            const RenderedImage& kept = **it;
            if (kept.bounds().x1 == bounds.x1 && kept.bounds().y1 == bounds.y1 &&
                kept.bounds().x2 == bounds.x2 && kept.bounds().y2 == bounds.y2 &&
                kept.is_float() == is_float && kept.bytes_per_component() == bytes_per_component &&
                (kept.row_bytes() < 0) == negative_rows) {
                image = std::move(*it);
                shelf->images.erase(it);
                break;
            }
        }
    }
    if (!image)
        image =
            std::make_unique<RenderedImage>(bounds, is_float, bytes_per_component, negative_rows);
    // The last holder puts it back on the shelf (or frees it when the shelf is full).
    return std::shared_ptr<RenderedImage>(image.release(), [shelf](RenderedImage* done) {
        std::unique_ptr<RenderedImage> owned(done);
        std::lock_guard lock(shelf->mutex);
        if (shelf->images.size() < ImageShelf::kKept)
            shelf->images.push_back(std::move(owned));
    });
}

// Names listed in missing_suites are refused before any other check, which lets a caller make the
// host lack a suite. Message suite versions 1 and 2 share one table, and any other name or version
// gives null.
const void* Host::fetch_suite(const std::string& name, int version) const {
    if (options_.missing_suites.count({name, version}) != 0)
        return nullptr;
    if (name == kOfxPropertySuite && version == 1)
        return property_suite();
    if (name == kOfxImageEffectSuite && version == 1)
        return image_effect_suite();
    if (name == kOfxParameterSuite && version == 1)
        return parameter_suite();
    if (name == kOfxMultiThreadSuite && version == 1)
        return multithread_suite();
    if (name == kOfxMessageSuite && (version == 1 || version == 2))
        return message_suite();
    if (name == kOfxMemorySuite && version == 1)
        return memory_suite();
    return nullptr;
}

// Returns a copy taken under the lock, so callers can read it while plug-ins keep adding messages.
std::vector<HostMessage> Host::messages() const {
    std::lock_guard lock(messages_mutex_);
    return messages_;
}

void Host::clear_messages() {
    std::lock_guard lock(messages_mutex_);
    messages_.clear();
}

void Host::add_message(HostMessage message) {
    std::lock_guard lock(messages_mutex_);
    messages_.push_back(std::move(message));
}

std::optional<HostMessage> Host::persistent_message(const void* handle) const {
    std::lock_guard lock(messages_mutex_);
    const auto it = persistent_.find(handle);
    if (it == persistent_.end())
        return std::nullopt;
    return it->second;
}

// An empty optional clears the handle's persistent message, and a present one replaces it.
void Host::set_persistent_message(const void* handle, std::optional<HostMessage> message) {
    std::lock_guard lock(messages_mutex_);
    if (message)
        persistent_[handle] = std::move(*message);
    else
        persistent_.erase(handle);
}

// The queue is replaced, not extended, by each call.
void Host::script_abort_answers(std::vector<bool> answers) {
    std::lock_guard lock(abort_mutex_);
    abort_answers_.assign(answers.begin(), answers.end());
}

// Scripted answers are consumed one per call in order, and after that the abort_ flag is read. For
// example, answers {false, true} give false, then true, then abort_ on every later call.
bool Host::aborting() noexcept {
    std::lock_guard lock(abort_mutex_);
    if (abort_answers_.empty()) {
        return abort_.load();
    }
    const bool answer = abort_answers_.front();
    abort_answers_.pop_front();
    return answer;
}

// A nonzero option overrides detection. hardware_concurrency can report 0, so at least 1 is
// returned.
unsigned int Host::cpu_count() const noexcept {
    if (options_.cpu_count != 0)
        return options_.cpu_count;
    return std::max(1U, std::thread::hardware_concurrency());
}

// Runs non-blocking iterations of the default GLib context until nothing is pending and returns
// how many dispatched something.
int Host::pump() {
    int ran = 0;
    while (g_main_context_iteration(nullptr, FALSE))
        ++ran;
    return ran;
}

namespace {

// Returning G_SOURCE_REMOVE makes the timer fire at most once; its only job is to end the blocking
// iteration.
gboolean wake_only(gpointer) {
    return G_SOURCE_REMOVE;
}

} // namespace

// Checks done after each pump and waits in slices of at most 10 ms until the deadline. With 25 ms
// left, the waits are 10, 10 and 5 ms. At the deadline it returns done() once more, so a condition
// met on the last pass still counts.
bool Host::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + timeout;
    pump();
    while (!done()) {
        // ceil makes a sub-millisecond remainder wait 1 ms rather than 0, so the loop cannot spin.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0))
            return done();
        // Waits inside the main loop, so that a plug-in's post wakes it at once; the short
        // slice serves conditions that other threads change without posting.
        GSource* timer = g_timeout_source_new(static_cast<guint>(std::min(left.count(), 10L)));
        g_source_set_callback(timer, wake_only, nullptr, nullptr);
        g_source_attach(timer, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        // Destroys the timer even when another source woke the loop first, so an unfired timer
        // does not wake a later iteration; unref drops this function's reference.
        g_source_destroy(timer);
        g_source_unref(timer);
        pump();
    }
    return true;
}

// ---- Binary ------------------------------------------------------------------------------------

std::string Binary::binary_path(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    std::string name = p.filename().string();
    if (name.empty())
        name = p.parent_path().filename().string();
    const std::string suffix = ".ofx.bundle";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        const std::string stem = name.substr(0, name.size() - suffix.size());
        return (p / "Contents" / "Linux-x86-64" / (stem + ".ofx")).string();
    }
    return path;
}

// RTLD_NOW resolves every symbol at load, so unresolved ones fail here instead of in a later
// action; RTLD_LOCAL keeps one binary's symbols from serving another. Throws on failure, closing
// the library itself first when the entry points are missing, since no destructor runs for a
// constructor that throws.
Binary::Binary(Host& host, const std::string& path) : host_(host), path_(binary_path(path)) {
    library_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load " + path_ + ": " + (error ? error : "unknown"));
    }
    auto count =
        reinterpret_cast<OfxGetNumberOfPluginsFunc>(dlsym(library_, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxGetPluginFunc>(dlsym(library_, "OfxGetPlugin"));
    if (count == nullptr || get == nullptr) {
        dlclose(library_);
        throw std::runtime_error(path_ + " is not an OpenFX binary");
    }
    const int n = count();
    // Plug-ins the binary returns as null are skipped, so an index into plugins_ can differ from
    // the binary's own index.
    for (int i = 0; i < n; ++i) {
        OfxPlugin* p = get(i);
        if (p != nullptr)
            plugins_.push_back(std::make_unique<Plugin>(host_, path_, p));
    }
}

// Destroys the plug-ins before dlclose, because their OfxPlugin structures and the unload they run
// live inside the library.
Binary::~Binary() {
    plugins_.clear();
    if (library_ != nullptr)
        dlclose(library_);
}

// at() throws for an index out of range, including a negative one, which becomes a huge size_t.
Plugin& Binary::plugin(int index) {
    return *plugins_.at(static_cast<size_t>(index));
}

Plugin* Binary::find(const std::string& identifier) {
    for (auto& p : plugins_)
        if (p->identifier() == identifier)
            return p.get();
    return nullptr;
}

// ---- Plugin ------------------------------------------------------------------------------------

Plugin::Plugin(Host& host, const std::string& binary_path, OfxPlugin* plugin)
    : host_(host), binary_path_(binary_path), plugin_(plugin),
      api_(plugin->pluginApi != nullptr ? plugin->pluginApi : "") {}

// Sends the unload action if the plug-in is still loaded, which needs the library to be open.
Plugin::~Plugin() {
    if (loaded_)
        unload();
}

std::string Plugin::identifier() const {
    return plugin_->pluginIdentifier != nullptr ? plugin_->pluginIdentifier : "";
}
unsigned int Plugin::version_major() const {
    return plugin_->pluginVersionMajor;
}
unsigned int Plugin::version_minor() const {
    return plugin_->pluginVersionMinor;
}
int Plugin::api_version() const {
    return plugin_->apiVersion;
}

// A plug-in without a main entry answers every action with kOfxStatErrMissingHostFeature.
OfxStatus Plugin::call(const char* action, const void* handle, OfxPropertySetHandle in,
                       OfxPropertySetHandle out) {
    if (plugin_->mainEntry == nullptr)
        return kOfxStatErrMissingHostFeature;
    return plugin_->mainEntry(action, handle, in, out);
}

// setHost is given the host once per Plugin, even across unload and reload. A reply of
// kOfxStatReplyDefault also counts as loaded.
OfxStatus Plugin::load() {
    if (loaded_)
        return kOfxStatOK;
    if (!host_set_ && plugin_->setHost != nullptr) {
        plugin_->setHost(host_.ofx_host());
        host_set_ = true;
    }
    const OfxStatus status = call(kOfxActionLoad, nullptr, nullptr, nullptr);
    loaded_ = status == kOfxStatOK || status == kOfxStatReplyDefault;
    return status;
}

// loaded_ is cleared before the action, so an unload that fails is not sent again.
OfxStatus Plugin::unload() {
    if (!loaded_)
        return kOfxStatOK;
    loaded_ = false;
    return call(kOfxActionUnload, nullptr, nullptr, nullptr);
}

// Builds a fresh descriptor for each call and keeps it only on success; a failed describe leaves
// any earlier descriptor in place.
OfxStatus Plugin::describe() {
    auto d = std::make_unique<EffectObject>();
    d->host = &host_;
    d->plugin = this;
    define_descriptor_properties(d->props);
    d->props.define_string("OfxPluginPropFilePath", {binary_path_});
    const OfxStatus status = call(kOfxActionDescribe, d->handle(), nullptr, nullptr);
    if (status == kOfxStatOK || status == kOfxStatReplyDefault)
        descriptor_ = std::move(d);
    return status;
}

// Needs a successful describe first. The context descriptor starts as a copy of the general one
// with the context set, and the context is also passed in the in-arguments.
OfxStatus Plugin::describe_in_context(const std::string& context) {
    if (!descriptor_)
        return kOfxStatFailed;
    auto d = std::make_unique<EffectObject>();
    d->host = &host_;
    d->plugin = this;
    d->props.merge_from(descriptor_->props);
    d->props.set_string(kOfxImageEffectPropContext, context);
    PropertyStore in;
    in.define_string(kOfxImageEffectPropContext, {context});
    const OfxStatus status =
        call(kOfxImageEffectActionDescribeInContext, d->handle(), in.handle(), nullptr);
    if (status == kOfxStatOK || status == kOfxStatReplyDefault)
        contexts_[context] = std::move(d);
    return status;
}

PropertyStore* Plugin::descriptor_properties() {
    return descriptor_ ? &descriptor_->props : nullptr;
}

PropertyStore* Plugin::context_descriptor_properties(const std::string& context) {
    const auto it = contexts_.find(context);
    return it == contexts_.end() ? nullptr : &it->second->props;
}

// Empty when the context has not been described. Each parameter reports its own default as its
// value.
std::vector<ParamInfo> Plugin::parameters(const std::string& context) {
    std::vector<ParamInfo> out;
    const auto it = contexts_.find(context);
    if (it == contexts_.end())
        return out;
    for (const auto& p : it->second->params.ordered)
        out.push_back(p->info(default_param_value(*p)));
    return out;
}

PropertyStore* Plugin::parameter_properties(const std::string& context, const std::string& name) {
    const auto it = contexts_.find(context);
    if (it == contexts_.end())
        return nullptr;
    ParamObject* p = it->second->params.find(name);
    return p != nullptr ? &p->props : nullptr;
}

std::vector<std::string> Plugin::clips(const std::string& context) {
    std::vector<std::string> out;
    const auto it = contexts_.find(context);
    if (it != contexts_.end())
        for (const auto& c : it->second->clips)
            out.push_back(c->name);
    return out;
}

// Runs load, describe and describe-in-context only as far as they have not already succeeded, then
// builds the instance from the context descriptor. Parameters get their defaults, then saved
// values, then write refusals, and clips come last. The create-instance action runs only after all
// of this, so the plug-in sees a complete instance. Every path writes status_out when it is given,
// and a failure returns null.
std::unique_ptr<Instance> Plugin::create_instance(const InstanceOptions& options,
                                                  OfxStatus* status_out) {
    OfxStatus status = kOfxStatOK;
    auto fail = [&](OfxStatus s) -> std::unique_ptr<Instance> {
        if (status_out != nullptr)
            *status_out = s;
        return nullptr;
    };
    // The assignment inside the condition keeps the failing status for fail();
    // kOfxStatReplyDefault is treated as success.
    if (!loaded_ && (status = load()) != kOfxStatOK && status != kOfxStatReplyDefault)
        return fail(status);
    if (!descriptor_ && (status = describe()) != kOfxStatOK && status != kOfxStatReplyDefault)
        return fail(status);
    if (contexts_.count(options.context) == 0 &&
        (status = describe_in_context(options.context)) != kOfxStatOK &&
        status != kOfxStatReplyDefault)
        return fail(status);
    // The checks above guarantee that the context exists, so at() cannot throw here.
    const EffectObject& desc = *contexts_.at(options.context);

    auto e = std::make_unique<EffectObject>();
    e->host = &host_;
    e->plugin = this;
    e->props.merge_from(desc.props);
    define_instance_properties(e->props, options);
    e->params.props.define_int(kOfxPropParamSetNeedsSyncing, {0});
    for (const auto& d : desc.params.ordered) {
        auto p = std::make_unique<ParamObject>();
        p->name = d->name;
        p->type = d->type;
        p->owner = e.get();
        p->props.merge_from(d->props);
        p->value = default_param_value(*d);
        e->params.by_name[p->name] = p.get();
        e->params.ordered.push_back(std::move(p));
    }
    // Saved values for unknown parameters are skipped, but a value that does not parse or store
    // fails the whole creation with kOfxStatErrValue. The saved time is passed on, so a value can
    // be stored for a given time.
    for (const auto& saved : options.saved_values) {
        ParamObject* p = e->params.find(saved.name);
        if (p == nullptr)
            continue;
        std::vector<std::string> choices;
        if (p->props.has(kOfxParamPropChoiceOption))
            choices = p->props.get_strings(kOfxParamPropChoiceOption);
        const auto v = parse_param_value(p->type, saved.value, choices, saved.choice_index);
        if (!v || store_param_value(*p, *v, saved.time) != kOfxStatOK)
            return fail(kOfxStatErrValue);
    }
    for (const auto& refused : options.refused_writes)
        if (ParamObject* p = e->params.find(refused.param))
            p->refuse_writes(refused.property, true);
    for (const auto& d : desc.clips) {
        auto c = std::make_unique<ClipObject>();
        c->name = d->name;
        c->owner = e.get();
        c->props.merge_from(d->props);
        define_clip_instance_properties(c->props, options);
        e->clips.push_back(std::move(c));
    }
    auto instance = std::make_unique<Instance>(*this, std::move(e), options);
    status = call(kOfxActionCreateInstance, instance->handle(), nullptr, nullptr);
    if (status != kOfxStatOK && status != kOfxStatReplyDefault) {
        // The instance is dropped before returning, so a failed creation leaves nothing behind.
        instance.reset();
        return fail(status);
    }
    // created_ is set only after the plug-in accepted the create action.
    instance->created_ = true;
    if (status_out != nullptr)
        *status_out = kOfxStatOK;
    return instance;
}

// ---- Rendered images ---------------------------------------------------------------------------

RenderedImage::RenderedImage(OfxRectI bounds, bool is_float, int bytes_per_component,
                             bool negative_rows)
    : bounds_(bounds), is_float_(is_float), component_bytes_(bytes_per_component) {
    // Four components per pixel, with negative sizes clamped to zero. Bounds 0..10 by 0..5 with
    // 1-byte components give a 40-byte stride and a 200-byte buffer.
    const int w = std::max(0, bounds.x2 - bounds.x1);
    const int h = std::max(0, bounds.y2 - bounds.y1);
    const int stride = w * 4 * bytes_per_component;
    buffer_.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
    // With negative rows, data_ points at the last row in memory and the stride is negative, so
    // row y1 sits at the end of the buffer.
    row_bytes_ = negative_rows ? -stride : stride;
    data_ = buffer_.data();
    if (negative_rows && h > 0)
        data_ += static_cast<size_t>(stride) * static_cast<size_t>(h - 1);
}

// Throws for a pixel outside the bounds. The row offset is multiplied by the signed row_bytes_,
// which works for both row directions.
const uint8_t* RenderedImage::address(int x, int y) const {
    if (x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2)
        throw std::out_of_range("pixel outside the image");
    return data_ + static_cast<ptrdiff_t>(y - bounds_.y1) * row_bytes_ +
           static_cast<ptrdiff_t>(x - bounds_.x1) * 4 * component_bytes_;
}

// Float images are read as 4-byte floats whatever component_bytes_ holds. 16-bit values are
// divided by 65535 and 8-bit values by 255, so 255 reads as 1.0.
std::array<float, 4> RenderedImage::pixel(int x, int y) const {
    const uint8_t* p = address(x, y);
    std::array<float, 4> c{};
    for (int i = 0; i < 4; ++i) {
        if (is_float_) {
            std::memcpy(&c[static_cast<size_t>(i)], p + i * 4, 4);
        } else if (component_bytes_ == 2) {
            uint16_t v = 0;
            std::memcpy(&v, p + i * 2, 2);
            c[static_cast<size_t>(i)] = static_cast<float>(v) / 65535.0f;
        } else {
            c[static_cast<size_t>(i)] = static_cast<float>(p[i]) / 255.0f;
        }
    }
    return c;
}

// Writes from the top row (y2 - 1) down, because image rows count upward. Colour is divided by
// alpha before it is quantised, and alpha 0 gives black. A pixel (0.25, 0, 0, 0.5) gives red 0.5,
// then lround(127.5) = 128, and alpha 128.
std::vector<uint8_t> RenderedImage::to_rgba8_top_down() const {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(width()) * static_cast<size_t>(height()) * 4);
    for (int y = bounds_.y2 - 1; y >= bounds_.y1; --y) {
        for (int x = bounds_.x1; x < bounds_.x2; ++x) {
            auto c = pixel(x, y);
            const float a = std::clamp(c[3], 0.0f, 1.0f);
            for (int i = 0; i < 3; ++i) {
                float v = a > 0 ? c[static_cast<size_t>(i)] / a : 0.0f;
                out.push_back(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)));
            }
            out.push_back(static_cast<uint8_t>(std::lround(a * 255)));
        }
    }
    return out;
}

} // namespace vtc::devhost
