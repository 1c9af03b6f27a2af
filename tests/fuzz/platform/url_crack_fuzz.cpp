// URL cracking of the WinHTTP-shaped layer, for the addresses that come from outside (update
// manifests, weather pages, redirects). An odd-sized input is read as one character per byte,
// an even-sized one as 16-bit units, so both plain and wide text reach the cracker.

#include "platform/http/winhttp.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::wstring url;
    if (size % 2 == 1) {
        url.assign(data, data + size);
    } else {
        for (std::size_t i = 0; i + 1 < size; i += 2) {
            url.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
        }
    }
    vtc::platform::WinHttpUrlComponents parts;
    if (vtc::platform::winhttp_crack_url(url, parts)) {
        if (parts.scheme != vtc::platform::INTERNET_SCHEME_HTTP &&
            parts.scheme != vtc::platform::INTERNET_SCHEME_HTTPS) {
            __builtin_trap();
        }
    } else if (vtc::platform::winhttp_last_error() == 0) {
        __builtin_trap(); // a refusal always leaves its error number
    }
    return 0;
}
