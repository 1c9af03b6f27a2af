#pragma once

// The libcurl functions the HTTP layer calls, loaded from libcurl.so.4 on first use, so that a
// binary linking the layer (the plug-in's among them) does not need libcurl and the two dozen
// libraries it brings to load, and still loads on a machine without it. libcurl's header gives
// the types and constants only: call libcurl through this table, never directly.

#include <curl/curl.h>

namespace vtc::platform {

// Every libcurl function called through the table.
#define VTC_CURL_FUNCTIONS(X)                                                                      \
    X(curl_easy_cleanup)                                                                           \
    X(curl_easy_getinfo)                                                                           \
    X(curl_easy_init)                                                                              \
    X(curl_easy_pause)                                                                             \
    X(curl_easy_setopt)                                                                            \
    X(curl_free)                                                                                   \
    X(curl_global_init)                                                                            \
    X(curl_multi_add_handle)                                                                       \
    X(curl_multi_cleanup)                                                                          \
    X(curl_multi_info_read)                                                                        \
    X(curl_multi_init)                                                                             \
    X(curl_multi_perform)                                                                          \
    X(curl_multi_poll)                                                                             \
    X(curl_multi_remove_handle)                                                                    \
    X(curl_multi_wakeup)                                                                           \
    X(curl_slist_append)                                                                           \
    X(curl_slist_free_all)                                                                         \
    X(curl_url)                                                                                    \
    X(curl_url_cleanup)                                                                            \
    X(curl_url_get)                                                                                \
    X(curl_url_set)

struct CurlFunctions {
#define VTC_CURL_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
    VTC_CURL_FUNCTIONS(VTC_CURL_FUNCTION_MEMBER)
#undef VTC_CURL_FUNCTION_MEMBER
};

// The table, loaded and libcurl's global set-up done once per process on the first call (from
// any thread); null when the library cannot be opened, lacks one of the functions or fails its
// set-up. libcurl stays loaded to the end of the process. Never throws.
const CurlFunctions* curl_functions() noexcept;

} // namespace vtc::platform
