#pragma once

// The objects behind the handles the development host gives plug-ins.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/dev_host.h"

namespace vtc::devhost {

struct ParamObject {
    static constexpr uint32_t kMagic = 0x7061726d;
    uint32_t magic = kMagic;
    std::string name;
    std::string type;
    PropertyStore props;
    EffectObject* owner = nullptr;

    mutable std::mutex mutex;
    ParamValue value;
    std::map<double, ParamValue> keys;
    std::atomic<bool> refuse_value_writes{false}; // by the plug-in

    static ParamObject* from(OfxParamHandle handle) noexcept;
    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    ParamValue value_at(double time) const;
    // What a host's user sees of the parameter, with `current` as its value.
    ParamInfo info(const ParamValue& current) const;
    // Refuses (or allows again) the plug-in's writes of the value (property empty) or of one
    // property.
    void refuse_writes(const std::string& property, bool refuse);
};

struct ParamSetObject {
    static constexpr uint32_t kMagic = 0x70736574;
    uint32_t magic = kMagic;
    PropertyStore props;
    EffectObject* owner = nullptr;
    std::vector<std::unique_ptr<ParamObject>> ordered;
    std::map<std::string, ParamObject*> by_name;
    int edit_depth = 0;

    static ParamSetObject* from(OfxParamSetHandle handle) noexcept;
    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
    ParamObject* find(const std::string& name) const;
};

struct ClipObject {
    static constexpr uint32_t kMagic = 0x636c6970;
    uint32_t magic = kMagic;
    std::string name;
    PropertyStore props;
    EffectObject* owner = nullptr;

    static ClipObject* from(OfxImageClipHandle handle) noexcept;
    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
};

struct EffectObject {
    static constexpr uint32_t kMagic = 0x65666663;
    uint32_t magic = kMagic;
    Host* host = nullptr;
    Plugin* plugin = nullptr;
    Instance* instance = nullptr;
    PropertyStore props;
    ParamSetObject params;
    std::vector<std::unique_ptr<ClipObject>> clips;
    // Nesting of instance-changed actions, so that plug-in edits answered by more edits end.
    int changed_depth = 0;
    // Names of the parameters the plug-in wrote, in order (writes may come from any thread).
    mutable std::mutex writes_mutex;
    std::vector<std::string> plugin_writes;

    EffectObject() { params.owner = this; }
    ~EffectObject() { magic = 0; }
    static EffectObject* from(OfxImageEffectHandle handle) noexcept;
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    ClipObject* find_clip(const std::string& name) const;
};

// An image handed to a plug-in: its properties, and the pixels it shares with the render.
struct ImageObject : PropertyStore {
    std::shared_ptr<RenderedImage> pixels;
    Host* host = nullptr;
};

// What clipGetImage needs to know about the render running on the calling thread.
struct RenderContext {
    const EffectObject* effect = nullptr;
    double time = 0;
    const RenderRequest* request = nullptr;
    std::shared_ptr<RenderedImage> image;
};

// Marks the calling thread as one of the host's render threads for the multithread suite.
void mark_render_thread() noexcept;

// The calling thread's current render, if any (renders of several instances may nest).
RenderContext* current_render(const EffectObject* effect) noexcept;
void push_render(RenderContext* context) noexcept;
void pop_render() noexcept;

// Properties of the objects, as the standard lists them with their defaults.
void define_host_properties(PropertyStore& props, const HostOptions& options);
void define_descriptor_properties(PropertyStore& props);
void define_instance_properties(PropertyStore& props, const InstanceOptions& options);
void define_clip_descriptor_properties(PropertyStore& props, const std::string& name);
void define_clip_instance_properties(PropertyStore& props, const InstanceOptions& options);
// Answers false for a parameter type the host does not know.
bool define_param_properties(PropertyStore& props, const std::string& type,
                             const std::string& name);

// The suites.
const OfxPropertySuiteV1* property_suite();
const OfxImageEffectSuiteV1* image_effect_suite();
const OfxParameterSuiteV1* parameter_suite();
const OfxMultiThreadSuiteV1* multithread_suite();
const OfxMessageSuiteV2* message_suite();
const OfxMemorySuiteV1* memory_suite();

// The host whose suites the plug-ins are using (the newest Host).
Host* active_host() noexcept;
void set_active_host(Host* host) noexcept;

// The default value a parameter's properties give, and a checked write of a value (a key at
// the time when one is given).
ParamValue default_param_value(const ParamObject& p);
OfxStatus store_param_value(ParamObject& p, ParamValue v, std::optional<double> time);

// Sends the instance-changed actions for a plug-in's own parameter write.
void notify_plugin_edit(ParamObject& param);

} // namespace vtc::devhost
