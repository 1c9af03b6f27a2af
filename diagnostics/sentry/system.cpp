// Stack walking, loaded modules and the operating-system context.

#include "diagnostics/sentry/internal.h"

#include "platform/system/system_info.h"

#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// State threaded through _Unwind_Backtrace: the output array, its capacity, how many entries are
// filled and how many frames remain to drop first.
struct UnwindState {
    void** out;
    std::size_t max;
    std::size_t count;
    std::size_t skip;
};

// Runs once per frame, innermost first; returning _URC_END_OF_STACK stops the walk early.
_Unwind_Reason_Code unwind_step(struct _Unwind_Context* context, void* arg) {
    auto* state = static_cast<UnwindState*>(arg);
    auto ip = _Unwind_GetIP(context);
    // A zero IP means no usable frame, so the walk ends there.
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    if (state->skip > 0) {
        --state->skip;
        return _URC_NO_REASON;
    }
    // Stops rather than overrunning out once max addresses are stored.
    if (state->count >= state->max) {
        return _URC_END_OF_STACK;
    }
    state->out[state->count++] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
}

// Lower-case hex with a 0x prefix and no padding, e.g. 4096 gives "0x1000".
std::string hex_address(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Two lower-case digits per byte in order, e.g. {0xab, 0x01} gives "ab01"; empty input gives "".
std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (auto byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The build id as the service's debug id: its first 16 bytes as a GUID, the first three groups
// little-endian.
std::string debug_id_from_build_id(const std::vector<std::uint8_t>& id) {
    // Build ids shorter than 16 bytes are zero-padded and longer ones truncated; bytes 00 01 ...
    // 0f give "03020100-0504-0706-0809-0a0b0c0d0e0f".
    unsigned char b[16] = {};
    std::memcpy(b, id.data(), std::min<std::size_t>(id.size(), 16));
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

} // namespace

extern "C" size_t sentry_unwind_stack(void* addr, void** out, size_t max) {
    // Only the current thread's stack can be walked, so a non-null addr, null out or zero max
    // returns 0.
    if (addr != nullptr || out == nullptr || max == 0) {
        return 0;
    }
    // Skip this function's own frame.
    UnwindState state{out, max, 0, 1};
    _Unwind_Backtrace(unwind_step, &state);
    // The count of addresses written, never more than max.
    return state.count;
}

namespace vtc::internal::sentry {

// One "debug_meta" image per loaded module, in the order platform::loaded_modules returns them.
sentry_value_t module_images() {
    auto list = sentry_value_new_list();
    for (const auto& module : platform::loaded_modules()) {
        auto object = sentry_value_new_object();
        // Type and arch are fixed strings, not read from the module; code_file and debug_file both
        // take the module's path.
        sentry_value_set_by_key(object, "type", sentry_value_new_string("elf"));
        sentry_value_set_by_key(object, "image_addr",
                                sentry_value_new_string(hex_address(module.address).c_str()));
        sentry_value_set_by_key(object, "image_size", sentry_value_new_uint64(module.size));
        sentry_value_set_by_key(object, "code_file", sentry_value_new_string(module.path.c_str()));
        sentry_value_set_by_key(object, "debug_file", sentry_value_new_string(module.path.c_str()));
        // code_id and debug_id are set only when the module has a build id.
        if (!module.build_id.empty()) {
            sentry_value_set_by_key(object, "code_id",
                                    sentry_value_new_string(hex_bytes(module.build_id).c_str()));
            sentry_value_set_by_key(
                object, "debug_id",
                sentry_value_new_string(debug_id_from_build_id(module.build_id).c_str()));
        }
        sentry_value_set_by_key(object, "arch", sentry_value_new_string("x86_64"));
        sentry_value_append(list, object);
    }
    return list;
}

sentry_value_t os_context() {
    // Each field other than name is set only when non-empty; name is always set, even when empty.
    const platform::OsFacts facts = platform::os_facts();
    auto os = sentry_value_new_object();
    if (!facts.kernel_version.empty()) {
        sentry_value_set_by_key(os, "kernel_version",
                                sentry_value_new_string(facts.kernel_version.c_str()));
    }
    if (!facts.machine.empty()) {
        sentry_value_set_by_key(os, "arch", sentry_value_new_string(facts.machine.c_str()));
    }
    sentry_value_set_by_key(os, "name", sentry_value_new_string(facts.name.c_str()));
    if (!facts.version.empty()) {
        sentry_value_set_by_key(os, "version", sentry_value_new_string(facts.version.c_str()));
    }
    if (!facts.build.empty()) {
        sentry_value_set_by_key(os, "build", sentry_value_new_string(facts.build.c_str()));
    }
    return os;
}

} // namespace vtc::internal::sentry
