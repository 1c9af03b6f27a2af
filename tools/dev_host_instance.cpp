// The development host's effect instances: their parameters, actions and renders, and parameter
// values from and to text.

#include <algorithm>
#include <climits>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "ofx/ofx_names.h"
#include "tools/dev_host_internal.h"

namespace vtc::devhost {

// ---- Instance ----------------------------------------------------------------------------------

Instance::Instance(Plugin& plugin, std::unique_ptr<EffectObject> effect,
                   const InstanceOptions& options)
    : plugin_(plugin), effect_(std::move(effect)), options_(options) {
    // Links the effect object back to this instance so that notify_plugin_edit can reach it when
    // the plug-in writes a parameter; until created_ is set, such writes start no actions.
    effect_->instance = this;
}

Instance::~Instance() {
    // The destroy-instance action goes out only when creation succeeded (created_ is set by
    // Plugin, a friend). The persistent message is cleared in either case, so the host's map keeps
    // no entry keyed by this handle.
    if (created_)
        plugin_.call(kOfxActionDestroyInstance, handle(), nullptr, nullptr);
    plugin_.host().set_persistent_message(handle(), std::nullopt);
}

OfxImageEffectHandle Instance::handle() const noexcept {
    return effect_->handle();
}
PropertyStore& Instance::properties() {
    return effect_->props;
}

namespace {

// An unknown name throws std::invalid_argument rather than answering a status, so every accessor
// below that goes through here throws for names the effect did not declare.
ParamObject& param_of(const EffectObject& e, const std::string& name) {
    ParamObject* p = e.params.find(name);
    if (p == nullptr)
        throw std::invalid_argument("no parameter " + name);
    return *p;
}

// Takes one alternative out of a ParamValue without converting: double_value on an integer
// parameter throws instead of widening.
template <typename T>
T typed(const ParamValue& v, const std::string& name) {
    if (const T* t = std::get_if<T>(&v))
        return *t;
    throw std::invalid_argument("parameter " + name + " holds another type");
}

} // namespace

// Each ParamInfo is built from the value at time 0, so keys set at other times do not show in it.
std::vector<ParamInfo> Instance::parameters() const {
    std::vector<ParamInfo> out;
    for (const auto& p : effect_->params.ordered)
        out.push_back(p->info(p->value_at(0)));
    return out;
}

bool Instance::has_param(const std::string& name) const {
    return effect_->params.find(name) != nullptr;
}

PropertyStore& Instance::param_properties(const std::string& name) {
    return param_of(*effect_, name).props;
}

std::string Instance::param_type(const std::string& name) const {
    return param_of(*effect_, name).type;
}

ParamValue Instance::value(const std::string& name, double time) const {
    return param_of(*effect_, name).value_at(time);
}
ParamValue Instance::default_value(const std::string& name) const {
    return default_param_value(param_of(*effect_, name));
}
int Instance::int_value(const std::string& name, double time) const {
    return typed<int>(value(name, time), name);
}
bool Instance::bool_value(const std::string& name, double time) const {
    // Booleans are stored as integers, so any nonzero value reads true, not only 1.
    return int_value(name, time) != 0;
}
double Instance::double_value(const std::string& name, double time) const {
    return typed<double>(value(name, time), name);
}
std::array<double, 2> Instance::double2d_value(const std::string& name, double time) const {
    return typed<std::array<double, 2>>(value(name, time), name);
}
std::array<double, 4> Instance::rgba_value(const std::string& name, double time) const {
    return typed<std::array<double, 4>>(value(name, time), name);
}
std::string Instance::string_value(const std::string& name, double time) const {
    return typed<std::string>(value(name, time), name);
}
unsigned int Instance::key_count(const std::string& name) const {
    const ParamObject& p = param_of(*effect_, name);
    // Keys are read under the parameter's own mutex, the same lock saved_values holds while it
    // walks them.
    std::lock_guard lock(p.mutex);
    return static_cast<unsigned int>(p.keys.size());
}

std::vector<std::string> Instance::plugin_writes() const {
    // Answers a copy taken under the lock, so the caller can walk it while the plug-in goes on
    // writing.
    std::lock_guard lock(effect_->writes_mutex);
    return effect_->plugin_writes;
}

// Skips parameters whose persistent property is absent or zero. A parameter without keys gives one
// untimed assignment of its plain value; one with keys gives one assignment per key, and its plain
// value is not saved. The final true asks assign to read a choice's text as an index first,
// matching format_param_value, which writes a choice as its integer index.
std::vector<ParamAssignment> Instance::saved_values() const {
    std::vector<ParamAssignment> out;
    for (const auto& p : effect_->params.ordered) {
        if (!p->props.has(kOfxParamPropPersistant) ||
            p->props.get_int(kOfxParamPropPersistant) == 0)
            continue;
        std::lock_guard lock(p->mutex);
        if (p->keys.empty())
            out.push_back({p->name, std::nullopt, format_param_value(p->value), true});
        for (const auto& [time, value] : p->keys)
            out.push_back({p->name, time, format_param_value(value), true});
    }
    return out;
}

// Plug-in writes during instance-changed can come back here through notify_plugin_edit; past eight
// nested levels the call answers kOfxStatOK without sending anything, which ends the recursion.
OfxStatus Instance::changed(const std::string& name, const char* reason, double time) {
    if (effect_->changed_depth >= 8)
        return kOfxStatOK;
    ++effect_->changed_depth;
    PropertyStore args;
    args.define_string(kOfxPropChangeReason, {reason});
    // The begin action sees only the reason. The same store then gains type, name, time and scale
    // for instance-changed. The end action gets a fresh store holding only the reason. Only
    // instance-changed's status is answered.
    plugin_.call(kOfxActionBeginInstanceChanged, handle(), args.handle(), nullptr);
    args.define_string(kOfxPropType, {kOfxTypeParameter});
    args.define_string(kOfxPropName, {name});
    args.define_double(kOfxPropTime, {time});
    args.define_double(kOfxImageEffectPropRenderScale, {1, 1});
    const OfxStatus status =
        plugin_.call(kOfxActionInstanceChanged, handle(), args.handle(), nullptr);
    PropertyStore end;
    end.define_string(kOfxPropChangeReason, {reason});
    plugin_.call(kOfxActionEndInstanceChanged, handle(), end.handle(), nullptr);
    --effect_->changed_depth;
    return status;
}

// Lets the free function notify_plugin_edit reach the private changed and created_. Writes made
// before creation finished, such as during create-instance, send nothing, and plug-in edits are
// always reported at time 0.
struct HostAccess {
    static void plugin_edit(Instance& instance, const std::string& name) {
        if (instance.created_)
            instance.changed(name, kOfxChangePluginEdited, 0);
    }
};

void notify_plugin_edit(ParamObject& param) {
    EffectObject& e = *param.owner;
    // Nothing is echoed for descriptors (no instance), when the host option is off, off the main
    // thread, or while this thread is inside a render of the effect. Writes made from render
    // threads therefore never start actions.
    if (e.instance == nullptr || !e.host->options().plugin_edit_notifications ||
        !e.host->on_main_thread() || current_render(&e) != nullptr)
        return;
    HostAccess::plugin_edit(*e.instance, param.name);
}

OfxStatus Instance::set_value(const std::string& name, const ParamValue& value,
                              std::optional<double> time) {
    ParamObject& p = param_of(*effect_, name);
    // Buttons, groups and pages hold no value; an edit of one only sends instance-changed.
    if (p.type == kOfxParamTypePushButton || p.type == kOfxParamTypeGroup ||
        p.type == kOfxParamTypePage)
        return changed(name, kOfxChangeUserEdited, time.value_or(0));
    ParamValue v = value;
    // Booleans and choices travel as integers.
    if (const double* d = std::get_if<double>(&v); d != nullptr && p.type != kOfxParamTypeDouble)
        v = static_cast<int>(std::lround(*d));
    else if (const int* i = std::get_if<int>(&v); i != nullptr && p.type == kOfxParamTypeDouble)
        v = static_cast<double>(*i);
    // The value must now hold the same alternative as the parameter's default, so text given to an
    // integer parameter answers kOfxStatErrValue before anything is stored.
    if (v.index() != default_param_value(p).index())
        return kOfxStatErrValue;
    // A store the host rejects answers its status without any instance-changed action.
    if (const OfxStatus status = store_param_value(p, std::move(v), time); status != kOfxStatOK)
        return status;
    return changed(name, kOfxChangeUserEdited, time.value_or(0));
}

OfxStatus Instance::set_value_text(const std::string& name, const std::string& text,
                                   std::optional<double> time) {
    // Goes through assign, so text and values share one parse and one store path.
    return assign({name, time, text});
}

OfxStatus Instance::assign(const ParamAssignment& assignment) {
    ParamObject& p = param_of(*effect_, assignment.name);
    std::vector<std::string> options;
    // Choice options are read only when the property is present; other types parse with an empty
    // list.
    if (p.props.has(kOfxParamPropChoiceOption))
        options = p.props.get_strings(kOfxParamPropChoiceOption);
    const auto v = parse_param_value(p.type, assignment.value, options, assignment.choice_index);
    // Text that does not parse fails before any value is stored or any action is sent.
    if (!v)
        return kOfxStatErrValue;
    return set_value(assignment.name, *v, assignment.time);
}

OfxStatus Instance::press(const std::string& name) {
    // Sends instance-changed for any parameter name, whatever its type, and stores nothing.
    return changed(name, kOfxChangeUserEdited, 0);
}

void Instance::refuse_writes(const RefusedWrite& write, bool refuse) {
    param_of(*effect_, write.param).refuse_writes(write.property, refuse);
}

OfxStatus Instance::sync_private_data() {
    const OfxStatus status = plugin_.call(kOfxActionSyncPrivateData, handle(), nullptr, nullptr);
    // The needs-syncing flag is cleared even when the plug-in's action failed.
    effect_->params.props.set_int(kOfxPropParamSetNeedsSyncing, 0);
    return status;
}

OfxStatus Instance::begin_edit() {
    return plugin_.call(kOfxActionBeginInstanceEdit, handle(), nullptr, nullptr);
}
OfxStatus Instance::end_edit() {
    return plugin_.call(kOfxActionEndInstanceEdit, handle(), nullptr, nullptr);
}
OfxStatus Instance::purge_caches() {
    return plugin_.call(kOfxActionPurgeCaches, handle(), nullptr, nullptr);
}

bool Instance::needs_syncing() {
    return effect_->params.props.get_int(kOfxPropParamSetNeedsSyncing) != 0;
}

void Instance::run_ui_queue() {
    Host& host = plugin_.host();
    // The first pump runs callbacks the plug-in posted, which may set the needs-syncing flag. The
    // second pump runs whatever the sync action itself posted.
    host.pump();
    if (!needs_syncing())
        return;
    sync_private_data();
    host.pump();
}

std::optional<OfxRectD> Instance::region_of_definition(double time, OfxStatus* status_out) {
    PropertyStore in;
    in.define_double(kOfxPropTime, {time});
    in.define_double(kOfxImageEffectPropRenderScale, {1, 1});
    PropertyStore out;
    // The output is seeded with zeros, so a plug-in that answers OK without setting the region
    // reports an empty rectangle.
    out.define_double(kOfxImageEffectPropRegionOfDefinition, {0, 0, 0, 0});
    const OfxStatus status = plugin_.call(kOfxImageEffectActionGetRegionOfDefinition, handle(),
                                          in.handle(), out.handle());
    if (status_out != nullptr)
        *status_out = status;
    // On failure there is no rectangle, but the caller still gets the status through status_out.
    if (status != kOfxStatOK)
        return std::nullopt;
    return OfxRectD{out.get_double(kOfxImageEffectPropRegionOfDefinition, 0),
                    out.get_double(kOfxImageEffectPropRegionOfDefinition, 1),
                    out.get_double(kOfxImageEffectPropRegionOfDefinition, 2),
                    out.get_double(kOfxImageEffectPropRegionOfDefinition, 3)};
}

ClipPreferences Instance::clip_preferences() {
    PropertyStore out;
    // Each clip's current components, depth and pixel aspect ratio are seeded under the prefixed
    // names, and the effect-wide entries get defaults. A plug-in that leaves an entry alone keeps
    // that value.
    for (const auto& c : effect_->clips) {
        out.define_string(kOfxImageClipPropComponentsPrefix + c->name,
                          {c->props.get_string(kOfxImageEffectPropComponents)});
        out.define_string(kOfxImageClipPropDepthPrefix + c->name,
                          {c->props.get_string(kOfxImageEffectPropPixelDepth)});
        out.define_double(kOfxImageClipPropParPrefix + c->name,
                          {c->props.get_double(kOfxImagePropPixelAspectRatio)});
    }
    out.define_double(kOfxImageEffectPropFrameRate, {options_.output_frame_rate});
    out.define_string(kOfxImageEffectPropPreMultiplication, {kOfxImagePreMultiplied});
    out.define_int(kOfxImageEffectFrameVarying, {0});
    out.define_int(kOfxImageClipPropContinuousSamples, {0});
    out.define_string(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    ClipPreferences prefs;
    prefs.status =
        plugin_.call(kOfxImageEffectActionGetClipPreferences, handle(), nullptr, out.handle());
    const std::string output = kOfxImageEffectOutputClipName;
    // Only the output clip's answer is read back, and it is applied to the clip only on
    // kOfxStatOK. On failure, components and depth still report the seeded values.
    if (effect_->find_clip(output) != nullptr) {
        prefs.components = out.get_string(kOfxImageClipPropComponentsPrefix + output);
        prefs.depth = out.get_string(kOfxImageClipPropDepthPrefix + output);
        if (prefs.status == kOfxStatOK) {
            ClipObject& clip = *effect_->find_clip(output);
            clip.props.set_string(kOfxImageEffectPropComponents, prefs.components);
            clip.props.set_string(kOfxImageEffectPropPixelDepth, prefs.depth);
            clip.props.set_string(kOfxImageEffectPropPreMultiplication,
                                  out.get_string(kOfxImageEffectPropPreMultiplication));
        }
    }
    // Premultiplication and frame varying are reported whatever the status, from the seeded
    // defaults when the plug-in set nothing.
    prefs.premultiplication = out.get_string(kOfxImageEffectPropPreMultiplication);
    prefs.frame_varying = out.get_int(kOfxImageEffectFrameVarying) != 0;
    return prefs;
}

RenderResult Instance::render(const RenderRequest& request) {
    RenderResult result;
    const double sx = request.render_scale[0];
    const double sy = request.render_scale[1];
    // The near edges are floored and the far edges ceiled. A 1920x1080 frame at offset 0 and scale
    // 0.5 gives 0,0,960,540; at scale 0.3 it gives 0,0,576,324.
    const double edges[4] = {
        std::floor(options_.project_offset[0] * sx), std::floor(options_.project_offset[1] * sy),
        std::ceil((options_.project_offset[0] + options_.project_size[0]) * sx),
        std::ceil((options_.project_offset[1] + options_.project_size[1]) * sy)};
    for (double e : edges) {
        // Each edge is checked against 1e9 before the int cast below, so the cast is only made for
        // values an int can hold.
        if (!std::isfinite(e) || std::abs(e) > 1e9) {
            result.status = kOfxStatErrValue;
            return result;
        }
    }
    // Caps each side at 32768 pixels and rejects inverted extents, for example a negative render
    // scale.
    if (edges[2] - edges[0] > 32768 || edges[3] - edges[1] > 32768 || edges[2] < edges[0] ||
        edges[3] < edges[1]) {
        result.status = kOfxStatErrValue;
        return result;
    }
    const OfxRectI frame{static_cast<int>(edges[0]), static_cast<int>(edges[1]),
                         static_cast<int>(edges[2]), static_cast<int>(edges[3])};
    const bool is_float = request.depth == kOfxBitDepthFloat;
    // Float gets 4 bytes; short and half get 2; byte and any unknown depth get 1. Half is not
    // treated as float.
    const int component_bytes =
        is_float                                                                    ? 4
        : (request.depth == kOfxBitDepthShort || request.depth == kOfxBitDepthHalf) ? 2
                                                                                    : 1;
    result.image =
        plugin_.host().acquire_image(frame, is_float, component_bytes, request.negative_row_bytes);
    // An empty or inverted window means the whole frame. A window that is given is passed as it
    // stands, not clipped to the frame.
    const bool whole =
        request.window.x2 <= request.window.x1 || request.window.y2 <= request.window.y1;
    const OfxRectI window = whole ? frame : request.window;

    PropertyStore in;
    in.define_double(kOfxPropTime, {request.time});
    in.define_double(kOfxImageEffectPropRenderScale, {sx, sy});
    in.define_int(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    in.define_string(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    in.define_int(kOfxImageEffectPropSequentialRenderStatus, {request.sequential ? 1 : 0});
    in.define_int(kOfxImageEffectPropInteractiveRenderStatus, {request.interactive ? 1 : 0});
    in.define_int(kOfxImageEffectPropRenderQualityDraft, {0});

    // Registers the render for this thread while the action runs, so image fetches and
    // current_render can find its request, time and image.
    RenderContext context{effect_.get(), request.time, &request, result.image};
    push_render(&context);
    result.status = plugin_.call(kOfxImageEffectActionRender, handle(), in.handle(), nullptr);
    pop_render();
    return result;
}

// ---- Values from text --------------------------------------------------------------------------

namespace {

std::optional<double> parse_double(const std::string& s) {
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    double d = 0;
    // The classic locale makes "0.5" parse the same whatever the user's locale. Leading whitespace
    // is skipped and trailing whitespace allowed; any other leftover, as in "0.5x", or an empty
    // string fails.
    if (!(in >> d))
        return std::nullopt;
    in >> std::ws;
    if (!in.eof())
        return std::nullopt;
    return d;
}

std::optional<int> parse_int(const std::string& s) {
    const auto d = parse_double(s);
    // Goes through parse_double, so "3.0" and "1e2" (100) are accepted, while "2.5" and values
    // outside 32-bit range are not.
    if (!d || *d != std::floor(*d) || *d < INT32_MIN || *d > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(*d);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // getline drops a final empty field, so it is added back here: "1,2," splits into three parts
    // and then fails the count check. An empty string gives no parts.
    if (!s.empty() && s.back() == sep)
        parts.emplace_back();
    return parts;
}

} // namespace

std::optional<ParamValue> parse_param_value(const std::string& type, const std::string& text,
                                            const std::vector<std::string>& options,
                                            bool choice_index) {
    if (type == kOfxParamTypeString)
        return ParamValue(text);
    if (type == kOfxParamTypeBoolean) {
        // Booleans accept only these exact lower-case words and digits.
        if (text == "true" || text == "on" || text == "yes" || text == "1")
            return ParamValue(1);
        if (text == "false" || text == "off" || text == "no" || text == "0")
            return ParamValue(0);
        return std::nullopt;
    }
    if (type == kOfxParamTypeChoice) {
        // With choice_index a number is read as an index before any option is matched. Without it
        // the option text wins, then a number. With options {"Low","High"}, "High" gives 1 and "0"
        // gives 0.
        if (const auto i = parse_int(text); i && choice_index)
            return ParamValue(*i);
        for (size_t i = 0; i < options.size(); ++i)
            if (options[i] == text)
                return ParamValue(static_cast<int>(i));
        if (const auto i = parse_int(text))
            return ParamValue(*i);
        return std::nullopt;
    }
    if (type == kOfxParamTypeInteger) {
        if (const auto i = parse_int(text))
            return ParamValue(*i);
        return std::nullopt;
    }
    if (type == kOfxParamTypeDouble) {
        if (const auto d = parse_double(text))
            return ParamValue(*d);
        return std::nullopt;
    }
    if (type == kOfxParamTypeDouble2D || type == kOfxParamTypeRGBA) {
        const auto parts = split(text, ',');
        // Both types parse into a four-slot array; a 2D value uses only the first two slots.
        const size_t n = type == kOfxParamTypeRGBA ? 4 : 2;
        if (parts.size() != n)
            return std::nullopt;
        std::array<double, 4> v{};
        for (size_t i = 0; i < n; ++i) {
            const auto d = parse_double(parts[i]);
            if (!d)
                return std::nullopt;
            v[i] = *d;
        }
        if (n == 2)
            return ParamValue(std::array<double, 2>{v[0], v[1]});
        return ParamValue(v);
    }
    // Types not listed here, such as push buttons, have no text form.
    return std::nullopt;
}

std::string format_param_value(const ParamValue& value) {
    // The cases follow ParamValue's alternative order: 1 int, 2 double, 3 2D, 4 RGBA, 5 string.
    // Monostate gives empty text. The comma-joined output is what parse_param_value splits, so
    // saved values read back through assign.
    switch (value.index()) {
    case 1:
        return std::to_string(std::get<int>(value));
    case 2:
        return format_double(std::get<double>(value));
    case 3: {
        const auto& a = std::get<std::array<double, 2>>(value);
        return format_double(a[0]) + "," + format_double(a[1]);
    }
    case 4: {
        const auto& a = std::get<std::array<double, 4>>(value);
        return format_double(a[0]) + "," + format_double(a[1]) + "," + format_double(a[2]) + "," +
               format_double(a[3]);
    }
    case 5:
        return std::get<std::string>(value);
    default:
        return {};
    }
}

} // namespace vtc::devhost
