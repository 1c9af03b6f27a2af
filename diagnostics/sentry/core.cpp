// Options, the one process-wide client (init and close), consent, the scope and capture.

#include "diagnostics/sentry/internal.h"

#include "platform/files/file.h"
#include "platform/files/folders.h"
#include "platform/files/small_file.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

struct sentry_backend_s {
    sentry_backend_hooks_t hooks{};
};

namespace {

// Runs the backend's free hook with its own data pointer first, then deletes the wrapper; a null
// backend is ignored, so owners can call this without checking.
void free_backend(sentry_backend_t* backend) {
    if (backend != nullptr) {
        if (backend->hooks.free != nullptr) {
            backend->hooks.free(backend->hooks.data);
        }
        delete backend;
    }
}

} // namespace

// Owned by the caller until passed to sentry_init, which then owns it in every case; the
// destructor releases the backend and any transport still attached.
struct sentry_options_s {
    std::string dsn;
    std::string release;
    std::string environment;
    bool debug = false;
    double traces_sample_rate = 0;
    bool send_client_reports = true;
    bool auto_session_tracking = true;
    std::size_t max_breadcrumbs = 100;
    std::uint64_t shutdown_timeout_ms = 2000;
    bool require_user_consent = false;
    sentry_event_function_t before_send = nullptr;
    void* before_send_data = nullptr;
    bool symbolize_stacktraces = false;
    sentry_backend_t* backend = nullptr;
    sentry_transport_t* transport = nullptr;
    std::string database_path;

    // sentry_close frees the transport itself and nulls the field first, so this only frees a
    // transport that was never handed on.
    ~sentry_options_s() {
        free_backend(backend);
        if (transport != nullptr) {
            sentry_transport_free(transport);
        }
    }
};

namespace {

namespace sentry = vtc::internal::sentry;

constexpr const char* sdk_name = "vtc.native";
constexpr const char* sdk_version = "1.0.0";
constexpr const char* envelope_suffix = ".envelope";
// Envelopes left by a crash handler larger than this are not ours: remove them unread.
constexpr std::uintmax_t max_stored_envelope = 4u << 20;

// A crash handler waits this long for the hub instead of deadlocking on a lock that the crashed
// thread itself may hold.
constexpr auto crash_lock_wait = std::chrono::milliseconds(500);

// Process-wide client state; every field is read or written only while mutex is held.
struct Hub {
    // Timed so that the crash-path entry points can give up after crash_lock_wait, while ordinary
    // calls wait without limit.
    std::timed_mutex mutex;
    // Null when no client is running; capture, context and database calls treat that as "do
    // nothing".
    std::unique_ptr<sentry_options_t> options;
    bool transport_running = false;
    // -1 means not yet given or revoked, 1 given, 0 revoked; init and close reset it to -1.
    int consent = -1;
    sentry_value_t contexts{nullptr};
    sentry_value_t os{nullptr};
};

Hub& hub() {
    // Never destroyed: a crash handler or a late thread may still reach it at exit.
    static auto* instance = new Hub;
    return *instance;
}

// Adds the scope to an event and runs before_send; null when the event is dropped.
// The hub's mutex must be held.
sentry_value_t apply_scope(Hub& h, sentry_value_t event) {
    auto& options = *h.options;
    // With consent required, anything but an explicit 1 drops the event, so a fresh client
    // (consent -1) sends nothing until sentry_user_consent_give.
    if (options.require_user_consent && h.consent != 1) {
        sentry_value_decref(event);
        return sentry_value_new_null();
    }
    // The value is released when the key already exists, so every branch consumes the reference it
    // was given.
    auto set_missing = [&](const char* key, sentry_value_t value) {
        if (sentry_value_is_null(sentry_value_get_by_key(event, key))) {
            sentry_value_set_by_key(event, key, value);
        } else {
            sentry_value_decref(value);
        }
    };
    if (sentry_value_is_null(sentry_value_get_by_key(event, "event_id"))) {
        auto id = sentry_uuid_new_v4();
        sentry_value_set_by_key(event, "event_id",
                                sentry_value_new_string(sentry::uuid_text(id).c_str()));
    }
    set_missing("timestamp", sentry_value_new_string(sentry::rfc3339_now().c_str()));
    set_missing("platform", sentry_value_new_string("native"));
    set_missing("level", sentry_value_new_string("error"));
    if (!options.release.empty()) {
        set_missing("release", sentry_value_new_string(options.release.c_str()));
    }
    if (!options.environment.empty()) {
        set_missing("environment", sentry_value_new_string(options.environment.c_str()));
    }
    auto sdk = sentry_value_new_object();
    sentry_value_set_by_key(sdk, "name", sentry_value_new_string(sdk_name));
    sentry_value_set_by_key(sdk, "version", sentry_value_new_string(sdk_version));
    set_missing("sdk", sdk);

    auto contexts = sentry_value_get_by_key(event, "contexts");
    if (sentry_value_get_type(contexts) != SENTRY_VALUE_TYPE_OBJECT) {
        contexts = sentry_value_new_object();
        sentry_value_set_by_key(event, "contexts", contexts);
    }
    // Each event gets its own copies: before_send may change what it is given.
    auto copy = [](sentry_value_t value) { return sentry::from_json(sentry::to_json(value)); };
    if (sentry_value_is_null(sentry_value_get_by_key(contexts, "os"))) {
        sentry_value_set_by_key(contexts, "os", copy(h.os));
    }
    // Scope contexts are read through a JSON snapshot and rebuilt per key, so the event never
    // shares a value with h.contexts.
    auto scope = sentry::to_json(h.contexts);
    if (scope.is_object()) {
        for (const auto& [key, value] : scope.items()) {
            if (sentry_value_is_null(sentry_value_get_by_key(contexts, key.c_str()))) {
                sentry_value_set_by_key(contexts, key.c_str(), sentry::from_json(value));
            }
        }
    }
    auto debug_meta = sentry_value_new_object();
    sentry_value_set_by_key(debug_meta, "images", sentry::module_images());
    set_missing("debug_meta", debug_meta);

    auto breadcrumbs = sentry_value_get_by_key(event, "breadcrumbs");
    auto values = sentry_value_get_by_key(breadcrumbs, "values");
    // Drops the oldest (first) breadcrumbs one at a time until the limit holds; with
    // max_breadcrumbs 100 and 103 values, three passes remove the first three.
    while (sentry_value_get_length(values) > options.max_breadcrumbs) {
        auto list = sentry::to_json(values);
        list.erase(list.begin());
        sentry_value_set_by_key(breadcrumbs, "values", sentry::from_json(list));
        values = sentry_value_get_by_key(breadcrumbs, "values");
    }

    if (options.before_send != nullptr) {
        // The hook receives a null hint here, which lets it tell live events from stored ones
        // (those carry &sentry_stored_event_hint). Its return value replaces the event, and a null
        // return drops it.
        event = options.before_send(event, nullptr, options.before_send_data);
    }
    return event;
}

// Creating the folders can succeed while the path is a plain file or another kind of entry, so the
// kind is checked before the folder is made private.
bool make_private_folder(const std::filesystem::path& path) {
    std::error_code error;
    if (!vtc::platform::create_private_folders(path, error) ||
        vtc::platform::entry_kind(path) != vtc::platform::EntryKind::directory) {
        return false;
    }
    vtc::platform::keep_folder_private(path);
    return true;
}

// What of a stored envelope may leave: with a before_send hook, only the event the hook returns
// (an envelope without an event, or one the hook drops, stays home).
sentry_envelope_t* sendable_stored_envelope(Hub& h, sentry_envelope_t* envelope) {
    auto& options = *h.options;
    if (options.before_send == nullptr) {
        return envelope;
    }
    // The event is deep-copied before the envelope is freed, because the stored value belongs to
    // that envelope.
    const sentry_value_t stored = sentry_envelope_get_event(envelope);
    sentry_value_t event = sentry_value_get_type(stored) == SENTRY_VALUE_TYPE_OBJECT
                               ? sentry::from_json(sentry::to_json(stored))
                               : sentry_value_new_null();
    sentry_envelope_free(envelope);
    if (sentry_value_is_null(event)) {
        return nullptr;
    }
    event = options.before_send(event, &sentry_stored_event_hint, options.before_send_data);
    if (sentry_value_is_null(event)) {
        return nullptr;
    }
    // A fresh envelope is built from the event the hook returned, so only that event leaves, not
    // any other items of the stored file.
    return sentry::envelope_from_event(event, options.dsn);
}

// Hands envelopes that a crash handler stored to the transport, and removes them.
void send_stored_envelopes(Hub& h) {
    // Without a database folder there is nothing to read, and without a running transport the
    // files stay for a later start.
    if (h.options->database_path.empty() || !h.transport_running) {
        return;
    }
    std::error_code error;
    std::filesystem::directory_iterator it(h.options->database_path, error);
    std::vector<std::filesystem::path> stored;
    // Paths are collected first and handled afterwards, so the directory is not modified while it
    // is being iterated; an iteration error just ends the listing.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (it->path().extension() == envelope_suffix) {
            stored.push_back(it->path());
        }
    }
    for (const auto& path : stored) {
        std::string bytes;
        vtc::platform::read_small_file(path, max_stored_envelope, vtc::platform::FollowLinks::no,
                                       bytes);
        // Each file is removed before it is parsed, so a file that fails to parse or is dropped by
        // before_send is not tried again on the next start.
        std::filesystem::remove(path, error);
        auto* envelope = sentry_envelope_deserialize(bytes.data(), bytes.size());
        if (envelope != nullptr) {
            envelope = sendable_stored_envelope(h, envelope);
        }
        if (envelope != nullptr) {
            sentry::transport_send(h.options->transport, envelope);
        }
    }
}

} // namespace

extern "C" {

// Only its address matters: it is the hint passed to before_send for events taken from stored
// envelopes.
char sentry_stored_event_hint = 0;

// Copies the hook table by value; returns null for null hooks or when allocation fails.
sentry_backend_t* sentry_backend_new(const sentry_backend_hooks_t* hooks) {
    if (hooks == nullptr) {
        return nullptr;
    }
    try {
        auto* backend = new sentry_backend_t;
        backend->hooks = *hooks;
        return backend;
    } catch (...) {
        return nullptr;
    }
}

sentry_options_t* sentry_options_new(void) {
    try {
        return new sentry_options_t;
    } catch (...) {
        return nullptr;
    }
}

void sentry_options_free(sentry_options_t* options) {
    delete options;
}

// A null value stores an empty string; if the copy throws, the field is cleared rather than left
// half-set.
#define VTC_SENTRY_SET_STRING(field)                                                               \
    if (options == nullptr) {                                                                      \
        return;                                                                                    \
    }                                                                                              \
    try {                                                                                          \
        options->field = value != nullptr ? value : "";                                            \
    } catch (...) {                                                                                \
        options->field.clear();                                                                    \
    }

void sentry_options_set_dsn(sentry_options_t* options, const char* value) {
    VTC_SENTRY_SET_STRING(dsn)
}
void sentry_options_set_release(sentry_options_t* options, const char* value) {
    VTC_SENTRY_SET_STRING(release)
}
void sentry_options_set_environment(sentry_options_t* options, const char* value) {
    VTC_SENTRY_SET_STRING(environment)
}
void sentry_options_set_database_path(sentry_options_t* options, const char* value) {
    VTC_SENTRY_SET_STRING(database_path)
}
#undef VTC_SENTRY_SET_STRING

void sentry_options_set_debug(sentry_options_t* options, int debug) {
    if (options != nullptr) {
        options->debug = debug != 0;
    }
}
void sentry_options_set_traces_sample_rate(sentry_options_t* options, double rate) {
    if (options != nullptr) {
        options->traces_sample_rate = rate;
    }
}
void sentry_options_set_send_client_reports(sentry_options_t* options, int enabled) {
    if (options != nullptr) {
        options->send_client_reports = enabled != 0;
    }
}
void sentry_options_set_auto_session_tracking(sentry_options_t* options, int enabled) {
    if (options != nullptr) {
        options->auto_session_tracking = enabled != 0;
    }
}
void sentry_options_set_max_breadcrumbs(sentry_options_t* options, size_t count) {
    if (options != nullptr) {
        options->max_breadcrumbs = count;
    }
}
void sentry_options_set_shutdown_timeout(sentry_options_t* options, uint64_t milliseconds) {
    if (options != nullptr) {
        options->shutdown_timeout_ms = milliseconds;
    }
}
void sentry_options_set_require_user_consent(sentry_options_t* options, int required) {
    if (options != nullptr) {
        options->require_user_consent = required != 0;
    }
}
void sentry_options_set_before_send(sentry_options_t* options, sentry_event_function_t function,
                                    void* user_data) {
    if (options != nullptr) {
        options->before_send = function;
        options->before_send_data = user_data;
    }
}
void sentry_options_set_symbolize_stacktraces(sentry_options_t* options, int enabled) {
    if (options != nullptr) {
        options->symbolize_stacktraces = enabled != 0;
    }
}
// Ownership of backend passes here even when options is null, in which case it is freed at once;
// an earlier backend is freed before it is replaced.
void sentry_options_set_backend(sentry_options_t* options, sentry_backend_t* backend) {
    if (options == nullptr) {
        free_backend(backend);
        return;
    }
    free_backend(options->backend);
    options->backend = backend;
}
void sentry_options_set_transport(sentry_options_t* options, sentry_transport_t* transport) {
    if (options == nullptr) {
        sentry_transport_free(transport);
        return;
    }
    if (options->transport != nullptr) {
        sentry_transport_free(options->transport);
    }
    options->transport = transport;
}

// The options are owned from here on and freed on every failure path through the unique_ptr.
int sentry_init(sentry_options_t* raw_options) {
    std::unique_ptr<sentry_options_t> options(raw_options);
    if (!options) {
        return 1;
    }
    // Called before locking: sentry_close takes the hub mutex itself, and the mutex is not
    // recursive.
    sentry_close();
    try {
        auto& h = hub();
        std::lock_guard lock(h.mutex);
        if (!options->database_path.empty() && !make_private_folder(options->database_path)) {
            return 1;
        }
        auto dsn = sentry::parse_dsn(options->dsn);
        if (options->transport != nullptr) {
            // The transport is started even when the DSN does not parse (it then receives null),
            // but no events are sent unless both transport and DSN exist.
            if (!sentry::transport_start(options->transport, dsn ? &*dsn : nullptr)) {
                return 1;
            }
        }
        h.transport_running = options->transport != nullptr && dsn.has_value();
        sentry_value_decref(h.os);
        h.os = sentry::os_context();
        sentry_value_decref(h.contexts);
        h.contexts = sentry_value_new_object();
        h.consent = -1;
        h.options = std::move(options);
        // On a failed startup hook, the options are moved back into the local pointer so they are
        // freed on return and the hub is left with no client.
        if (auto* backend = h.options->backend;
            backend != nullptr && backend->hooks.startup != nullptr &&
            backend->hooks.startup(backend->hooks.data, h.options.get()) != 0) {
            options = std::move(h.options);
            h.transport_running = false;
            return 1;
        }
        // Runs last, under the lock, once the options and before_send are in place, so stored
        // envelopes go through the same filtering as new events.
        send_stored_envelopes(h);
        return 0;
    } catch (...) {
        return 1;
    }
}

int sentry_close(void) {
    auto& h = hub();
    std::unique_ptr<sentry_options_t> options;
    {
        std::lock_guard lock(h.mutex);
        options = std::move(h.options);
        h.transport_running = false;
        h.consent = -1;
    }
    if (!options) {
        return 1;
    }
    if (auto* backend = options->backend; backend != nullptr && backend->hooks.shutdown) {
        backend->hooks.shutdown(backend->hooks.data);
    }
    // The transport is freed here and the field nulled so the options' destructor does not free it
    // again; the backend is freed when options goes out of scope.
    sentry::transport_shutdown_and_free(options->transport, options->shutdown_timeout_ms);
    options->transport = nullptr;
    return 0;
}

void sentry_user_consent_give(void) {
    std::lock_guard lock(hub().mutex);
    hub().consent = 1;
}

void sentry_user_consent_revoke(void) {
    std::lock_guard lock(hub().mutex);
    hub().consent = 0;
}

int sentry_user_consent_get(void) {
    std::lock_guard lock(hub().mutex);
    return hub().consent;
}

// Takes ownership of value; it is released when the key is null or no client is running.
void sentry_set_context(const char* key, sentry_value_t value) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    if (key == nullptr || !h.options) {
        sentry_value_decref(value);
        return;
    }
    sentry_value_set_by_key(h.contexts, key, value);
}

// Meant for crash paths: if the lock is not obtained within crash_lock_wait, the event is released
// and null is returned instead of blocking.
sentry_envelope_t* sentry_prepare_event_envelope(sentry_value_t event) {
    auto& h = hub();
    std::unique_lock lock(h.mutex, crash_lock_wait);
    if (!lock.owns_lock() || !h.options ||
        sentry_value_get_type(event) != SENTRY_VALUE_TYPE_OBJECT) {
        sentry_value_decref(event);
        return nullptr;
    }
    try {
        event = apply_scope(h, event);
        if (sentry_value_is_null(event)) {
            return nullptr;
        }
        return sentry::envelope_from_event(event, h.options->dsn);
    } catch (...) {
        sentry_value_decref(event);
        return nullptr;
    }
}

// The folder name is copied under the lock and the file is written outside it, so slow disk writes
// do not hold the hub.
int sentry_envelope_write_to_database(const sentry_envelope_t* envelope) {
    std::string folder;
    {
        std::unique_lock lock(hub().mutex, crash_lock_wait);
        if (!lock.owns_lock() || !hub().options || hub().options->database_path.empty()) {
            return 1;
        }
        folder = hub().options->database_path;
    }
    size_t length = 0;
    char* bytes = sentry_envelope_serialize(envelope, &length);
    if (bytes == nullptr) {
        return 1;
    }
    auto id = sentry_uuid_new_v4();
    // Each envelope gets a new random name with the suffix that send_stored_envelopes looks for at
    // the next start.
    auto path = folder + "/" + sentry::uuid_text(id) + envelope_suffix;
    std::error_code error;
    vtc::platform::UniqueFd fd = vtc::platform::create_new_file(path, error);
    bool ok = fd && vtc::platform::write_all(fd.get(), bytes, length) &&
              vtc::platform::flush_to_disk(fd.get());
    fd.reset();
    sentry_free(bytes);
    // A partly written or unflushed file is removed so the next start does not find a truncated
    // envelope.
    if (!ok) {
        vtc::platform::remove_file(path);
    }
    return ok ? 0 : 1;
}

// The scope is applied before the transport check, so a client without a running transport still
// runs before_send but returns the nil id.
sentry_uuid_t sentry_capture_event(sentry_value_t event) {
    auto& h = hub();
    std::lock_guard lock(h.mutex);
    if (!h.options || sentry_value_get_type(event) != SENTRY_VALUE_TYPE_OBJECT) {
        sentry_value_decref(event);
        return sentry_uuid_nil();
    }
    try {
        event = apply_scope(h, event);
        if (sentry_value_is_null(event)) {
            return sentry_uuid_nil();
        }
        // The id is copied to a string before the event is handed to envelope_from_event.
        std::string id = sentry_value_as_string(sentry_value_get_by_key(event, "event_id"));
        auto* envelope = sentry::envelope_from_event(event, h.options->dsn);
        if (envelope == nullptr) {
            return sentry_uuid_nil();
        }
        if (!h.transport_running) {
            sentry_envelope_free(envelope);
            return sentry_uuid_nil();
        }
        sentry::transport_send(h.options->transport, envelope);
        return sentry::uuid_from_text(id);
    } catch (...) {
        return sentry_uuid_nil();
    }
}

} // extern "C"

namespace vtc::internal::sentry {

// Non-hex characters such as hyphens are skipped and digits are paired high then low; "0a-1B"
// gives bytes 0x0a and 0x1b. Exactly 16 bytes are needed, so a 36-character UUID text (32 digits)
// works and shorter text gives the nil UUID.
sentry_uuid_t uuid_from_text(std::string_view text) {
    sentry_uuid_t uuid{};
    std::size_t i = 0;
    int high = -1;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) {
            continue;
        }
        if (high < 0) {
            high = digit;
        } else if (i < 16) {
            uuid.bytes[i++] = static_cast<unsigned char>(high * 16 + digit);
            high = -1;
        }
    }
    return i == 16 ? uuid : sentry_uuid_nil();
}

std::optional<Dsn> parse_dsn(std::string_view text) {
    Dsn dsn;
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http") {
        return std::nullopt;
    }
    auto rest = text.substr(scheme_end + 3);
    auto at = rest.find('@');
    auto slash = rest.find('/');
    // The key must come before the host, so an '@' only after the first '/' is rejected.
    if (at == std::string_view::npos || slash == std::string_view::npos || slash < at) {
        return std::nullopt;
    }
    auto user = rest.substr(0, at);
    // Only the part before any ':' is kept; a secret after it is dropped.
    dsn.public_key = std::string(user.substr(0, user.find(':')));
    auto host = rest.substr(at + 1, slash - at - 1);
    auto path = rest.substr(slash + 1);
    // Trailing slashes are trimmed, and the project must then be one segment without query or
    // fragment.
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (dsn.public_key.empty() || host.empty() || path.empty() ||
        path.find_first_of("/?#") != std::string_view::npos ||
        host.find_first_of("?#") != std::string_view::npos) {
        return std::nullopt;
    }
    dsn.host = std::string(host);
    if (host.find(':') == std::string_view::npos) {
        dsn.host += dsn.scheme == "https" ? ":443" : ":80";
    }
    dsn.project = std::string(path);
    dsn.envelope_url = dsn.scheme + "://" + dsn.host + "/api/" + dsn.project + "/envelope/";
    // The header names protocol version 7 and this client's name and version from sdk_name and
    // sdk_version.
    dsn.auth_header = "Sentry sentry_key=" + dsn.public_key +
                      ", sentry_version=7, sentry_client=" + sdk_name + "/" + sdk_version;
    return dsn;
}

} // namespace vtc::internal::sentry
