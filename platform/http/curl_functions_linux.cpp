/*
 * Opens libcurl once per process under std::call_once, looks up each listed function into a
 * file-level table and runs curl_global_init. The table is published through loaded only when
 * every symbol resolved and that set-up succeeded. A failed load is never retried.
 */
#include "platform/http/curl_functions.h"
#include "platform/http/winhttp.h"

#include <dlfcn.h>

#include <mutex>

namespace vtc::platform {
namespace {

const char* library_to_open = "libcurl.so.4";
std::once_flag once;
CurlFunctions functions;
const CurlFunctions* loaded = nullptr;

void load() noexcept {
    // Never closed nor cleaned up: handles may be closed until the process ends.
    void* library = dlopen(library_to_open, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return;
    }
    bool complete = true;
#define VTC_CURL_FUNCTION_LOAD(name)                                                               \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                   \
    complete = complete && functions.name != nullptr;
    VTC_CURL_FUNCTIONS(VTC_CURL_FUNCTION_LOAD)
#undef VTC_CURL_FUNCTION_LOAD
    if (complete && functions.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
        loaded = &functions;
    }
}

} // namespace

const CurlFunctions* curl_functions() noexcept {
    // Concurrent first callers wait for the single load, so loaded is read only after it has been
    // written.
    std::call_once(once, load);
    return loaded;
}

// Only takes effect before curl_functions is first called.
void set_curl_library_for_testing(const char* library) noexcept {
    library_to_open = library;
}

} // namespace vtc::platform
