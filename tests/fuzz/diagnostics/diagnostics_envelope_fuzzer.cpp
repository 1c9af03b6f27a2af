// Envelope bytes as they come back from disk (a crash handler's file) or a request body.

#include "diagnostics/sentry/sentry.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto* envelope = sentry_envelope_deserialize(reinterpret_cast<const char*>(data), size);
    if (envelope != nullptr) {
        sentry_value_get_type(sentry_envelope_get_event(envelope));
        std::size_t length = 0;
        sentry_free(sentry_envelope_serialize(envelope, &length));
        sentry_envelope_free(envelope);
    }
    return 0;
}
