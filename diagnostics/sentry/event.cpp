// UUIDs and the event helpers.

#include "diagnostics/sentry/internal.h"

#include "platform/crypto/crypto.h"
#include "platform/encoding/hex.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <span>

extern "C" {

sentry_uuid_t sentry_uuid_nil(void) {
    return sentry_uuid_t{};
}

// Falls back to the nil UUID when no random bytes are available, so callers can detect failure
// with sentry_uuid_is_nil.
sentry_uuid_t sentry_uuid_new_v4(void) {
    sentry_uuid_t uuid{};
    if (!vtc::platform::random_bytes(uuid.bytes)) {
        return sentry_uuid_nil();
    }
    vtc::platform::mark_random_uuid(uuid.bytes);
    return uuid;
}

// A null pointer counts as nil, as do 16 zero bytes.
int sentry_uuid_is_nil(const sentry_uuid_t* uuid) {
    if (uuid == nullptr) {
        return 1;
    }
    for (auto byte : uuid->bytes) {
        if (byte != 0) {
            return 0;
        }
    }
    return 1;
}

void sentry_uuid_as_string(const sentry_uuid_t* uuid, char out[37]) {
    // A null uuid is written as the nil text.
    const auto nil = sentry_uuid_nil();
    if (uuid == nullptr) {
        uuid = &nil;
    }
    using vtc::platform::kUuidTextSize;
    vtc::platform::write_uuid_text(uuid->bytes, vtc::platform::HexCase::lower,
                                   std::span<char, kUuidTextSize>(out, kUuidTextSize));
    // The terminator goes right after the text, so out must hold kUuidTextSize + 1 chars.
    out[kUuidTextSize] = '\0';
}

sentry_value_t sentry_value_new_event(void) {
    auto event = sentry_value_new_object();
    auto id = sentry_uuid_new_v4();
    // The new handles go straight to set_by_key, which takes them over, so nothing here needs a
    // decref.
    sentry_value_set_by_key(event, "event_id",
                            sentry_value_new_string(vtc::internal::sentry::uuid_text(id).c_str()));
    sentry_value_set_by_key(event, "timestamp",
                            sentry_value_new_string(vtc::internal::sentry::rfc3339_now().c_str()));
    return event;
}

sentry_value_t sentry_value_new_exception(const char* type, const char* value) {
    auto exception = sentry_value_new_object();
    sentry_value_set_by_key(exception, "type", sentry_value_new_string(type));
    sentry_value_set_by_key(exception, "value", sentry_value_new_string(value));
    return exception;
}

sentry_value_t sentry_value_new_breadcrumb(const char* type, const char* message) {
    auto breadcrumb = sentry_value_new_object();
    sentry_value_set_by_key(breadcrumb, "timestamp",
                            sentry_value_new_string(vtc::internal::sentry::rfc3339_now().c_str()));
    // A null type or message leaves the key out rather than storing the null value.
    if (type != nullptr) {
        sentry_value_set_by_key(breadcrumb, "type", sentry_value_new_string(type));
    }
    if (message != nullptr) {
        sentry_value_set_by_key(breadcrumb, "message", sentry_value_new_string(message));
    }
    return breadcrumb;
}

void sentry_value_set_stacktrace(sentry_value_t value, void** ips, size_t count) {
    // Walked addresses include this function's frame, since sentry_unwind_stack drops only its
    // own; at most 128 are kept.
    void* walked[128];
    if (ips == nullptr) {
        count = sentry_unwind_stack(nullptr, walked, 128);
        ips = walked;
    }
    // The loop below counts i down from count-1 to 0 and stops before wrapping: count 3 gives 2,
    // 1, 0, and count 0 runs nothing.
    auto frames = sentry_value_new_list();
    // The service wants the outermost frame first.
    for (std::size_t i = count; i-- > 0;) {
        char address[32];
        std::snprintf(address, sizeof address, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(ips[i])));
        auto frame = sentry_value_new_object();
        sentry_value_set_by_key(frame, "instruction_addr", sentry_value_new_string(address));
        sentry_value_append(frames, frame);
    }
    auto stacktrace = sentry_value_new_object();
    sentry_value_set_by_key(stacktrace, "frames", frames);
    sentry_value_set_by_key(value, "stacktrace", stacktrace);
}

void sentry_event_add_exception(sentry_value_t event, sentry_value_t exception) {
    auto container = sentry_value_get_by_key(event, "exception");
    // A missing or non-object "exception" is replaced by a new object; setting it hands the
    // reference to the event, and the handle stays usable as a borrowed value.
    if (sentry_value_get_type(container) != SENTRY_VALUE_TYPE_OBJECT) {
        container = sentry_value_new_object();
        sentry_value_set_by_key(event, "exception", container);
    }
    auto values = sentry_value_get_by_key(container, "values");
    if (sentry_value_get_type(values) != SENTRY_VALUE_TYPE_LIST) {
        values = sentry_value_new_list();
        sentry_value_set_by_key(container, "values", values);
    }
    sentry_value_append(values, exception);
}

void sentry_free(void* pointer) {
    // Pairs with the new[] in sentry_envelope_serialize, so only pointers from such an allocation
    // may be passed.
    delete[] static_cast<char*>(pointer);
}

} // extern "C"

namespace vtc::internal::sentry {

std::string uuid_text(const sentry_uuid_t& uuid) {
    // 36 characters plus the terminator.
    char text[37];
    sentry_uuid_as_string(&uuid, text);
    return text;
}

std::string rfc3339_now() {
    auto now = std::chrono::system_clock::now();
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Whole seconds go to gmtime_r and the remainder becomes the fraction; millis ending in 345
    // give ".345".
    std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    // gmtime_r fills the caller's tm rather than shared static storage, so concurrent calls do not
    // clash.
    gmtime_r(&seconds, &utc);
    char text[80];
    // tm counts years from 1900 and months from 0, hence the offsets.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis % 1000));
    return text;
}

} // namespace vtc::internal::sentry
