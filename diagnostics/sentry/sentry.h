#pragma once

// Our own small error-reporting layer with the shape of the sentry-native C interface: values,
// events, options, a scope merged into each captured event, envelopes and an HTTP transport whose
// request function the caller supplies. Every symbol has hidden visibility so that a host process
// carrying another error reporter under the same names can never bind to ours, nor we to its.
//
// Ownership follows sentry-native: functions that take a sentry_value_t as a member or item take
// over the caller's reference; getters return borrowed values. Nothing here throws.

#include <cstddef>
#include <cstdint>

#define SENTRY_API __attribute__((visibility("hidden")))

extern "C" {

// ---- values ------------------------------------------------------------------------------------

typedef enum {
    SENTRY_VALUE_TYPE_NULL,
    SENTRY_VALUE_TYPE_BOOL,
    SENTRY_VALUE_TYPE_INT32,
    SENTRY_VALUE_TYPE_INT64,
    SENTRY_VALUE_TYPE_UINT64,
    SENTRY_VALUE_TYPE_DOUBLE,
    SENTRY_VALUE_TYPE_STRING,
    SENTRY_VALUE_TYPE_LIST,
    SENTRY_VALUE_TYPE_OBJECT,
} sentry_value_type_t;

// A handle to a reference-counted value; a null pointer is the null value.
typedef struct {
    void* _node;
} sentry_value_t;

SENTRY_API sentry_value_t sentry_value_new_null(void);
SENTRY_API sentry_value_t sentry_value_new_bool(int value);
SENTRY_API sentry_value_t sentry_value_new_int32(int32_t value);
SENTRY_API sentry_value_t sentry_value_new_int64(int64_t value);
SENTRY_API sentry_value_t sentry_value_new_uint64(uint64_t value);
SENTRY_API sentry_value_t sentry_value_new_double(double value);
// Copies the text; a null pointer gives the null value.
SENTRY_API sentry_value_t sentry_value_new_string(const char* value);
SENTRY_API sentry_value_t sentry_value_new_string_n(const char* value, size_t length);
SENTRY_API sentry_value_t sentry_value_new_list(void);
SENTRY_API sentry_value_t sentry_value_new_object(void);

SENTRY_API void sentry_value_incref(sentry_value_t value);
SENTRY_API void sentry_value_decref(sentry_value_t value);
SENTRY_API size_t sentry_value_refcount(sentry_value_t value);

SENTRY_API sentry_value_type_t sentry_value_get_type(sentry_value_t value);
SENTRY_API int sentry_value_is_null(sentry_value_t value);
SENTRY_API int sentry_value_is_true(sentry_value_t value);
// "" for anything but a string; the text lives as long as the value.
SENTRY_API const char* sentry_value_as_string(sentry_value_t value);
// 0 for anything but a number that fits.
SENTRY_API int32_t sentry_value_as_int32(sentry_value_t value);
SENTRY_API int64_t sentry_value_as_int64(sentry_value_t value);
SENTRY_API uint64_t sentry_value_as_uint64(sentry_value_t value);
SENTRY_API double sentry_value_as_double(sentry_value_t value);

// Object members keep their insertion order; setting an existing key replaces its value.
// Both take over `value` even when they fail (0 on success).
SENTRY_API int sentry_value_set_by_key(sentry_value_t object, const char* key,
                                       sentry_value_t value);
SENTRY_API int sentry_value_remove_by_key(sentry_value_t object, const char* key);
SENTRY_API sentry_value_t sentry_value_get_by_key(sentry_value_t object, const char* key);
SENTRY_API int sentry_value_append(sentry_value_t list, sentry_value_t value);
SENTRY_API sentry_value_t sentry_value_get_by_index(sentry_value_t list, size_t index);
// Members of an object or elements of a list; 0 otherwise.
SENTRY_API size_t sentry_value_get_length(sentry_value_t value);

// ---- UUIDs -------------------------------------------------------------------------------------

typedef struct {
    unsigned char bytes[16];
} sentry_uuid_t;

SENTRY_API sentry_uuid_t sentry_uuid_nil(void);
SENTRY_API sentry_uuid_t sentry_uuid_new_v4(void);
SENTRY_API int sentry_uuid_is_nil(const sentry_uuid_t* uuid);
// Writes 36 lower-case characters (8-4-4-4-12) and a terminating zero.
SENTRY_API void sentry_uuid_as_string(const sentry_uuid_t* uuid, char out[37]);

// ---- events ------------------------------------------------------------------------------------

// An object with a fresh "event_id" and the current "timestamp".
SENTRY_API sentry_value_t sentry_value_new_event(void);
SENTRY_API sentry_value_t sentry_value_new_exception(const char* type, const char* value);
SENTRY_API sentry_value_t sentry_value_new_breadcrumb(const char* type, const char* message);
// Sets "stacktrace" with one frame per instruction address, outermost frame first. A null `ips`
// walks the current stack instead.
SENTRY_API void sentry_value_set_stacktrace(sentry_value_t value, void** ips, size_t count);
SENTRY_API void sentry_event_add_exception(sentry_value_t event, sentry_value_t exception);

// Walks the calling thread's stack (`addr` must be null) into `out`, innermost first. Does not
// allocate once the first call has been made.
SENTRY_API size_t sentry_unwind_stack(void* addr, void** out, size_t max);

// ---- envelopes ---------------------------------------------------------------------------------

typedef struct sentry_envelope_s sentry_envelope_t;

// Parses the public envelope format; null when the bytes are not a whole, well-formed envelope.
SENTRY_API sentry_envelope_t* sentry_envelope_deserialize(const char* buf, size_t length);
SENTRY_API void sentry_envelope_free(sentry_envelope_t* envelope);
// The first "event" item, borrowed; null value when there is none.
SENTRY_API sentry_value_t sentry_envelope_get_event(const sentry_envelope_t* envelope);
// Newly allocated bytes, released with sentry_free; null on failure.
SENTRY_API char* sentry_envelope_serialize(const sentry_envelope_t* envelope, size_t* length);
SENTRY_API void sentry_free(void* pointer);

// ---- HTTP transport with a caller-supplied request function ------------------------------------

typedef struct sentry_transport_s sentry_transport_t;
typedef struct sentry_http_request_s sentry_http_request_t;
typedef struct sentry_http_response_s sentry_http_response_t;

typedef void* (*sentry_http_client_factory_t)(void* client_template);
// Nonzero when the exchange is settled; zero when it failed (the envelope is dropped).
typedef int (*sentry_http_send_func_t)(void* client, const sentry_http_request_t* request,
                                       sentry_http_response_t* response);
typedef void (*sentry_http_client_free_t)(void* client);
typedef void (*sentry_http_client_shutdown_t)(void* client);

// Envelopes are sent one at a time on the transport's own thread, honouring the service's
// "Retry-After" and "X-Sentry-Rate-Limits" answers. Null on failure.
SENTRY_API sentry_transport_t* sentry_http_transport_new(sentry_http_client_factory_t factory,
                                                         void* client_template,
                                                         sentry_http_send_func_t send,
                                                         sentry_http_client_free_t free_client);
SENTRY_API void
sentry_http_transport_set_client_shutdown_func(sentry_transport_t* transport,
                                               sentry_http_client_shutdown_t shutdown);
// Only for a transport never handed to options.
SENTRY_API void sentry_transport_free(sentry_transport_t* transport);

SENTRY_API const char* sentry_http_request_get_method(const sentry_http_request_t* request);
SENTRY_API const char* sentry_http_request_get_url(const sentry_http_request_t* request);
SENTRY_API size_t sentry_http_request_get_header_count(const sentry_http_request_t* request);
// Zero when `index` is out of range.
SENTRY_API int sentry_http_request_get_header(const sentry_http_request_t* request, size_t index,
                                              const char** name, const char** value);
// Null when the body is held in a file (never, in this layer) or there is none.
SENTRY_API const char* sentry_http_request_get_body(const sentry_http_request_t* request,
                                                    size_t* length);
SENTRY_API const char* sentry_http_request_get_body_file_path(const sentry_http_request_t* request);

SENTRY_API void sentry_http_response_set_status_code(sentry_http_response_t* response, int status);
// Keeps only "retry-after", "x-sentry-rate-limits" and "location" (any letter case).
SENTRY_API void sentry_http_response_set_header(sentry_http_response_t* response, const char* name,
                                                const char* value);

// ---- backends (crash handlers) -----------------------------------------------------------------

typedef struct sentry_options_s sentry_options_t;
typedef struct sentry_backend_s sentry_backend_t;

// A crash handler plugs in here: startup runs at the end of sentry_init (nonzero fails it),
// shutdown at the start of sentry_close, free when the options are released.
typedef struct {
    int (*startup)(void* data, const sentry_options_t* options);
    void (*shutdown)(void* data);
    void (*free)(void* data);
    void* data;
} sentry_backend_hooks_t;

SENTRY_API sentry_backend_t* sentry_backend_new(const sentry_backend_hooks_t* hooks);

// For a crash handler: merges the scope into `event`, runs before_send and wraps what is left in
// an envelope (null when dropped). Takes over `event`. Not async-signal-safe: it allocates, and it
// waits at most half a second for the layer's lock (which the crashed thread may hold), then
// gives up.
SENTRY_API sentry_envelope_t* sentry_prepare_event_envelope(sentry_value_t event);
// Writes the envelope into the database folder, where the next sentry_init finds and sends it.
SENTRY_API int sentry_envelope_write_to_database(const sentry_envelope_t* envelope);

// ---- options and lifecycle ---------------------------------------------------------------------

typedef sentry_value_t (*sentry_event_function_t)(sentry_value_t event, void* hint,
                                                  void* user_data);

// The hint before_send gets for an event read back from the database (one a crash handler
// stored at an earlier run), which it may only send as before_send returns it; other events
// get a null hint.
SENTRY_API extern char sentry_stored_event_hint;

SENTRY_API sentry_options_t* sentry_options_new(void);
SENTRY_API void sentry_options_free(sentry_options_t* options);
SENTRY_API void sentry_options_set_dsn(sentry_options_t* options, const char* dsn);
SENTRY_API void sentry_options_set_release(sentry_options_t* options, const char* release);
SENTRY_API void sentry_options_set_environment(sentry_options_t* options, const char* environment);
SENTRY_API void sentry_options_set_debug(sentry_options_t* options, int debug);
SENTRY_API void sentry_options_set_traces_sample_rate(sentry_options_t* options, double rate);
SENTRY_API void sentry_options_set_send_client_reports(sentry_options_t* options, int enabled);
SENTRY_API void sentry_options_set_auto_session_tracking(sentry_options_t* options, int enabled);
SENTRY_API void sentry_options_set_max_breadcrumbs(sentry_options_t* options, size_t count);
SENTRY_API void sentry_options_set_shutdown_timeout(sentry_options_t* options,
                                                    uint64_t milliseconds);
SENTRY_API void sentry_options_set_require_user_consent(sentry_options_t* options, int required);
SENTRY_API void sentry_options_set_before_send(sentry_options_t* options,
                                               sentry_event_function_t function, void* user_data);
SENTRY_API void sentry_options_set_symbolize_stacktraces(sentry_options_t* options, int enabled);
// Null: no crash handler. Takes over the backend.
SENTRY_API void sentry_options_set_backend(sentry_options_t* options, sentry_backend_t* backend);
// Takes over the transport.
SENTRY_API void sentry_options_set_transport(sentry_options_t* options,
                                             sentry_transport_t* transport);
SENTRY_API void sentry_options_set_database_path(sentry_options_t* options, const char* path);

// Takes over the options, also on failure. 0 on success.
SENTRY_API int sentry_init(sentry_options_t* options);
// Flushes what the transport holds (within the shutdown time-out) and frees everything.
SENTRY_API int sentry_close(void);

SENTRY_API void sentry_user_consent_give(void);
SENTRY_API void sentry_user_consent_revoke(void);
// 1 given, 0 revoked, -1 unknown.
SENTRY_API int sentry_user_consent_get(void);

// Takes over `value`.
SENTRY_API void sentry_set_context(const char* key, sentry_value_t value);

// Merges the scope, runs before_send and hands the event to the transport. Takes over `event`;
// the nil UUID when it was dropped.
SENTRY_API sentry_uuid_t sentry_capture_event(sentry_value_t event);

} // extern "C"
