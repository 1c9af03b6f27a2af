// On a machine without libcurl the HTTP layer still loads, and every session and cracked URL fails
// with an internal error instead of crashing. This program does not link libcurl: the layer
// opens it.

#include "platform/http/winhttp.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <thread>
#include <vector>

namespace vtc::platform {
namespace {

TEST(WinHttpWithoutCurl, SessionsAndUrlsFailWithAnInternalError) {
    set_curl_library_for_testing("libvtc-no-such-curl.so.4");

    // Threads racing for the first use all get the same answer.
    constexpr int kThreads = 4;
    std::vector<std::uint32_t> errors(kThreads, 0);
    std::vector<int> opened(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                WinHttpHandle session = winhttp_open(L"Velotrace/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                     WINHTTP_FLAG_ASYNC);
                opened[i] = session != nullptr ? 1 : 0;
                errors[i] = winhttp_last_error();
            });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(opened[i], 0) << i;
        EXPECT_EQ(errors[i], ERROR_WINHTTP_INTERNAL_ERROR) << i;
    }

    // Later calls answer the same, also synchronous sessions.
    EXPECT_EQ(winhttp_open(L"Velotrace/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, 0), nullptr);
    EXPECT_EQ(winhttp_last_error(), ERROR_WINHTTP_INTERNAL_ERROR);

    WinHttpUrlComponents components;
    EXPECT_FALSE(winhttp_crack_url(L"https://api.example.invalid/data", components));
    EXPECT_EQ(winhttp_last_error(), ERROR_WINHTTP_INTERNAL_ERROR);
    EXPECT_EQ(components.scheme, 0);

    // Nothing loaded libcurl behind the layer's back.
    EXPECT_EQ(dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace
} // namespace vtc::platform
