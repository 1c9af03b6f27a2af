#include "activity_import/garmin/client.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Each input line is one Set-Cookie value; the first byte picks the region and the clock moves.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vtc::activity;
    std::int64_t now = 1700000000;
    Runtime runtime;
    runtime.now = [&] { return now; };
    GarminClient client(runtime);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        Response response;
        response.headers.emplace_back(line.size() % 3 == 0 ? "set-cookie" : "Set-Cookie",
                                      std::string(line));
        const GarminRegion region = !line.empty() && (line.front() & 1) != 0
                                        ? GarminRegion::China
                                        : GarminRegion::International;
        client.store_cookies(response, region);
        now += static_cast<std::int64_t>(line.size());
        std::size_t bytes = 0;
        for (const GarminCookie& cookie : client.cookies()) {
            bytes += cookie.name.size() + cookie.value.size();
            if (cookie.name.empty() || !is_printable(cookie.value) || cookie.path.empty() ||
                cookie.path.front() != '/') {
                __builtin_trap();
            }
        }
        if (client.cookies().size() > kMaxCookies || bytes > kMaxCookieJarBytes) {
            __builtin_trap();
        }
        client.cookie_header("/mobile/api/login");
    }
    return 0;
}
