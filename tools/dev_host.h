#pragma once

// The development host: loads an OpenFX bundle through the C interface the way a real host
// does, describes and instantiates its effects, keeps their parameter values, sends the
// instance actions and renders frames on real threads through the multithread suite.
//
// Threads: Host, Binary, Plugin and Instance calls other than Instance::render belong to one
// thread, the host's main thread (the thread that made the Host); renders may run on any
// threads at once. pump() runs the callbacks plug-ins posted to the main thread's GLib context,
// which is also where an effect's HostSyncNotifier (plugin_services/host_sync_notifier.h) has its
// results delivered, as in a GTK or Qt host. Like a real host, it keeps its render threads and
// reuses its images from render to render.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ofx/ofx_api.h"
#include "tools/param_assignments.h"
#include "tools/property_store.h"

namespace vtc::devhost {

struct EffectObject;
struct ParamObject;
struct ClipObject;
class Instance;
class RenderedImage;
class WorkerPool;

struct HostOptions {
    // Without a description the host property set is absent (plug-ins see no host name or
    // version).
    bool describe_host = true;
    std::string name = "com.vantomel.VelotraceDevHost";
    std::string label = "Velotrace development host";
    std::array<int, 3> version{1, 0, 0};
    bool background = false;
    // CPUs the multithread suite reports; 0 means the machine's.
    unsigned int cpu_count = 0;
    // Suites the host pretends not to have, as name and version.
    std::set<std::pair<std::string, int>> missing_suites;
    // Whether parameter writes of a plug-in come back to it as instance-changed actions with
    // the reason "OfxChangePluginEdited", as they do in editing hosts.
    bool plugin_edit_notifications = true;
    // Whether the host lets an effect choose its clips' depths
    // (OfxImageEffectPropSupportsMultipleClipDepths).
    bool multiple_clip_depths = false;
};

struct HostMessage {
    std::string type;
    std::string id;
    std::string text;
    bool persistent = false;
};

class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const HostOptions& options() const noexcept { return options_; }
    OfxHost* ofx_host() noexcept { return &ofx_host_; }

    // The suite a plug-in asks for, or null.
    const void* fetch_suite(const std::string& name, int version) const;

    void set_abort(bool abort) noexcept { abort_.store(abort); }
    // The next abort queries answer these in turn, then the flag of set_abort again: stages a
    // host that says "abort" to one query only.
    void script_abort_answers(std::vector<bool> answers);
    bool aborting() noexcept;

    std::vector<HostMessage> messages() const;
    void clear_messages();
    void add_message(HostMessage message);
    // The persistent message of an effect instance, if any.
    std::optional<HostMessage> persistent_message(const void* handle) const;
    void set_persistent_message(const void* handle, std::optional<HostMessage> message);

    // Images handed to plug-ins and not yet released.
    int outstanding_images() const noexcept { return outstanding_images_.load(); }
    void image_fetched() noexcept { ++outstanding_images_; }
    void image_released() noexcept { --outstanding_images_; }

    unsigned int cpu_count() const noexcept;
    // The thread count of the latest multithread call a plug-in made.
    unsigned int last_multithread_count() const noexcept { return last_threads_.load(); }
    void note_multithread(unsigned int n) noexcept { last_threads_.store(n); }
    bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }

    // Runs task(i) for every i below n on the host's render threads (cpu_count() of them,
    // started on first use and kept); returns once all have returned. Throws std::system_error
    // when the threads cannot be started.
    void run_on_threads(unsigned int n, const std::function<void(unsigned int)>& task);

    // An image for a render: one an earlier result gave back, when its size and format match
    // (still holding what was drawn into it), else a new one cleared to zero.
    std::shared_ptr<RenderedImage> acquire_image(OfxRectI bounds, bool is_float,
                                                 int bytes_per_component, bool negative_rows);
    // Forgets the images results gave back, so that the next render of any size starts from a
    // cleared image (tests that look outside a render window).
    void drop_kept_images();

    // Runs what plug-ins posted to the main thread's GLib context; answers how many main-loop
    // iterations dispatched something. Call on the main thread.
    int pump();
    // Pumps until done() is true or the timeout passes, waiting in the main loop between
    // deliveries; answers done().
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    HostOptions options_;
    PropertyStore props_;
    OfxHost ofx_host_{};
    std::thread::id main_thread_;
    std::atomic<bool> abort_{false};
    std::mutex abort_mutex_;
    std::deque<bool> abort_answers_;
    std::atomic<int> outstanding_images_{0};
    std::atomic<unsigned int> last_threads_{0};
    mutable std::mutex messages_mutex_;
    std::vector<HostMessage> messages_;
    std::map<const void*, HostMessage> persistent_;
    std::mutex pool_mutex_;
    std::unique_ptr<WorkerPool> pool_;
    struct ImageShelf;
    std::shared_ptr<ImageShelf> images_; // outlives the host while images are out
};

// Parameter values the host keeps: integers (also booleans and choices), doubles, 2D doubles,
// RGBA colours and strings.
using ParamValue = std::variant<std::monostate, int, double, std::array<double, 2>,
                                std::array<double, 4>, std::string>;

struct ParamInfo {
    std::string name;
    std::string type;
    std::string label;
    ParamValue default_value;
    std::vector<std::string> options;
    std::string parent;
    bool secret = false;
    bool enabled = true;
};

class Plugin;

// One loaded binary (X.ofx, or the X.ofx.bundle folder).
class Binary {
public:
    Binary(Host& host, const std::string& path);
    ~Binary();
    Binary(const Binary&) = delete;
    Binary& operator=(const Binary&) = delete;

    const std::string& path() const noexcept { return path_; }
    int plugin_count() const noexcept { return static_cast<int>(plugins_.size()); }
    Plugin& plugin(int index);
    // The plug-in with this identifier, or null.
    Plugin* find(const std::string& identifier);

    // The binary file of a bundle folder or binary path.
    static std::string binary_path(const std::string& path);

private:
    Host& host_;
    std::string path_;
    void* library_ = nullptr;
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

// A plug-in write the host refuses with kOfxStatErrValue: a parameter's value (no property) or
// one property of the parameter.
struct RefusedWrite {
    std::string param;
    std::string property;
};

struct InstanceOptions {
    std::string context = "OfxImageEffectContextGenerator";
    std::array<double, 2> project_size{1920, 1080};
    std::array<double, 2> project_offset{0, 0};
    double pixel_aspect_ratio = 1;
    double frame_rate = 25;
    double output_frame_rate = 25;
    double duration = 250;
    bool interactive = false;
    // Depth the output clip reports before the clip preferences run.
    std::string output_depth = "OfxBitDepthFloat";
    // Values of a saved project, as Instance::saved_values gives them: set before the
    // create-instance action without instance-changed actions, as a host opening a project
    // does. Names the effect does not declare are skipped; a value that does not parse fails
    // the creation with kOfxStatErrValue.
    std::vector<ParamAssignment> saved_values;
    // Writes by the plug-in that the host refuses from the start (see Instance::refuse_writes).
    std::vector<RefusedWrite> refused_writes;
};

class Plugin {
public:
    Plugin(Host& host, const std::string& binary_path, OfxPlugin* plugin);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    std::string identifier() const;
    unsigned int version_major() const;
    unsigned int version_minor() const;
    const std::string& api() const noexcept { return api_; }
    int api_version() const;

    // The actions, each answering the plug-in's status. load() sets the host first.
    OfxStatus load();
    OfxStatus unload();
    OfxStatus describe();
    OfxStatus describe_in_context(const std::string& context);
    bool loaded() const noexcept { return loaded_; }

    // The descriptors after describe and describe-in-context (null before).
    PropertyStore* descriptor_properties();
    PropertyStore* context_descriptor_properties(const std::string& context);
    // The parameters the context declared, in definition order.
    std::vector<ParamInfo> parameters(const std::string& context);
    PropertyStore* parameter_properties(const std::string& context, const std::string& name);
    std::vector<std::string> clips(const std::string& context);

    // Creates an instance (loading and describing first when needed); null with the status
    // when the plug-in refused.
    std::unique_ptr<Instance> create_instance(const InstanceOptions& options = {},
                                              OfxStatus* status = nullptr);

    OfxStatus call(const char* action, const void* handle, OfxPropertySetHandle in,
                   OfxPropertySetHandle out);
    Host& host() noexcept { return host_; }

private:
    Host& host_;
    std::string binary_path_;
    OfxPlugin* plugin_;
    std::string api_;
    bool host_set_ = false;
    bool loaded_ = false;
    std::unique_ptr<EffectObject> descriptor_;
    std::map<std::string, std::unique_ptr<EffectObject>> contexts_;
};

struct RenderRequest {
    double time = 0;
    // "OfxBitDepthByte", "OfxBitDepthFloat" (or "OfxBitDepthShort" to see a plug-in refuse it).
    std::string depth = "OfxBitDepthFloat";
    std::string components = "OfxImageComponentRGBA";
    bool negative_row_bytes = false;
    // The render window; empty means the whole frame.
    OfxRectI window{0, 0, 0, 0};
    std::array<double, 2> render_scale{1, 1};
    bool interactive = false;
    bool sequential = false;
    // Whether the output clip hands out an image at all.
    bool provide_image = true;
};

// An RGBA image the host rendered into: bounds, row bytes (negative: bottom row last in
// memory) and the pixels of (x, y) in OpenFX coordinates (y up).
class RenderedImage {
public:
    RenderedImage(OfxRectI bounds, bool is_float, int bytes_per_component, bool negative_rows);

    OfxRectI bounds() const noexcept { return bounds_; }
    int width() const noexcept { return bounds_.x2 - bounds_.x1; }
    int height() const noexcept { return bounds_.y2 - bounds_.y1; }
    bool is_float() const noexcept { return is_float_; }
    int bytes_per_component() const noexcept { return component_bytes_; }
    int row_bytes() const noexcept { return row_bytes_; }
    // The OpenFX data pointer: the first pixel of the bottom row.
    void* data() noexcept { return data_; }
    const void* data() const noexcept { return data_; }
    // RGBA of a pixel as floats in 0..1 (8-bit values divided by 255).
    std::array<float, 4> pixel(int x, int y) const;
    // Rows top to bottom as straight (unpremultiplied) 8-bit RGBA.
    std::vector<uint8_t> to_rgba8_top_down() const;

private:
    const uint8_t* address(int x, int y) const;

    OfxRectI bounds_;
    bool is_float_;
    int component_bytes_;
    int row_bytes_;
    std::vector<uint8_t> buffer_;
    uint8_t* data_;
};

struct RenderResult {
    OfxStatus status = kOfxStatFailed;
    std::shared_ptr<RenderedImage> image;
};

struct ClipPreferences {
    OfxStatus status = kOfxStatFailed;
    std::string components;
    std::string depth;
    std::string premultiplication;
    bool frame_varying = false;
};

// One effect instance; destroying it sends the destroy-instance action. Instances go before
// the Binary that made them.
class Instance {
public:
    Instance(Plugin& plugin, std::unique_ptr<EffectObject> effect, const InstanceOptions& options);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    OfxImageEffectHandle handle() const noexcept;
    Plugin& plugin() noexcept { return plugin_; }
    PropertyStore& properties();
    const InstanceOptions& options() const noexcept { return options_; }

    std::vector<ParamInfo> parameters() const;
    bool has_param(const std::string& name) const;
    PropertyStore& param_properties(const std::string& name);
    std::string param_type(const std::string& name) const;

    // Values at a time (interpolated between keys for doubles, stepped for the rest).
    ParamValue value(const std::string& name, double time = 0) const;
    ParamValue default_value(const std::string& name) const;
    int int_value(const std::string& name, double time = 0) const;
    bool bool_value(const std::string& name, double time = 0) const;
    double double_value(const std::string& name, double time = 0) const;
    std::array<double, 2> double2d_value(const std::string& name, double time = 0) const;
    std::array<double, 4> rgba_value(const std::string& name, double time = 0) const;
    std::string string_value(const std::string& name, double time = 0) const;
    unsigned int key_count(const std::string& name) const;
    // The parameters the plug-in itself wrote, in the order of its writes.
    std::vector<std::string> plugin_writes() const;
    // The values a host saves with a project: every persistent value parameter, with its keys.
    std::vector<ParamAssignment> saved_values() const;

    // A user edit: stores the value (as a key at the time when one is given) between the
    // begin, instance-changed and end actions; answers the status of instance-changed.
    OfxStatus set_value(const std::string& name, const ParamValue& value,
                        std::optional<double> time = std::nullopt);
    // The same from text: "12", "0.5", "true", "0.1,0.2", "1,0,0,1", a choice's option text.
    OfxStatus set_value_text(const std::string& name, const std::string& text,
                             std::optional<double> time = std::nullopt);
    // The same for an assignment of the command line or a file.
    OfxStatus assign(const ParamAssignment& assignment);
    // A push-button press.
    OfxStatus press(const std::string& name);

    // Makes the host refuse (or accept again) the plug-in's writes of a parameter's value or
    // property, as a host may refuse them.
    void refuse_writes(const RefusedWrite& write, bool refuse);

    OfxStatus sync_private_data();
    OfxStatus begin_edit();
    OfxStatus end_edit();
    OfxStatus purge_caches();
    bool needs_syncing();
    // What a host's UI thread does between frames: runs what plug-ins posted to it and then,
    // when the plug-in asked for it (as its background results do when they arrive), the
    // sync-private-data action. On the main thread.
    void run_ui_queue();
    std::optional<OfxRectD> region_of_definition(double time, OfxStatus* status = nullptr);
    ClipPreferences clip_preferences();

    // Renders one frame into a new image covering the project frame at the render scale (at most
    // 32768 pixels a side; a larger or non-finite frame answers kOfxStatErrValue without
    // rendering); safe to call from several threads at once.
    RenderResult render(const RenderRequest& request);

private:
    friend struct HostAccess;
    friend class Plugin;
    OfxStatus changed(const std::string& name, const char* reason, double time);

    Plugin& plugin_;
    std::unique_ptr<EffectObject> effect_;
    InstanceOptions options_;
    bool created_ = false;
};

// Parses a value of a parameter type from text (see Instance::set_value_text); with
// choice_index a choice's text is read as its index first (see ParamAssignment).
std::optional<ParamValue> parse_param_value(const std::string& type, const std::string& text,
                                            const std::vector<std::string>& options,
                                            bool choice_index = false);
std::string format_param_value(const ParamValue& value);

} // namespace vtc::devhost
