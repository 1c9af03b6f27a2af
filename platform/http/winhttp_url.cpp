/*
 * Splits a URL into WinHttpUrlComponents with libcurl's URL API. The wide text is converted to
 * UTF-8 and parsed by curl, and each part is copied out and widened. Only http and https are
 * accepted, and components is written only on success.
 */
#include "platform/http/winhttp_internal.h"

#include <memory>
#include <new>

namespace vtc::platform {

using namespace winhttp_detail;

bool winhttp_crack_url(std::wstring_view url, WinHttpUrlComponents& components) noexcept {
    try {
        std::string text;
        if (!to_utf8(url, text)) {
            return fail(ERROR_WINHTTP_INVALID_URL);
        }
        if (!curl_ready()) {
            return fail(ERROR_WINHTTP_INTERNAL_ERROR);
        }
        std::unique_ptr<CURLU, decltype(&::curl_url_cleanup)> parsed(curl().curl_url(),
                                                                     curl().curl_url_cleanup);
        if (!parsed) {
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        // CURLU_NON_SUPPORT_SCHEME lets unknown schemes parse, so the check below reports them as
        // unrecognized rather than invalid. CURLU_PATH_AS_IS keeps dot segments in the path as
        // written.
        if (curl().curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
            return fail(ERROR_WINHTTP_INVALID_URL);
        }
        // Copies one part into out and frees curl's string. It returns false, leaving out empty,
        // when curl has no such part.
        auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
            char* value = nullptr;
            out.clear();
            if (curl().curl_url_get(parsed.get(), which, &value, flags) == CURLUE_OK &&
                value != nullptr) {
                out = value;
                curl().curl_free(value);
                return true;
            }
            return false;
        };
        std::string scheme, host, port, user, password, path, query, fragment;
        part(CURLUPART_SCHEME, 0, scheme);
        WinHttpUrlComponents result;
        if (scheme == "https") {
            result.scheme = INTERNET_SCHEME_HTTPS;
        } else if (scheme == "http") {
            result.scheme = INTERNET_SCHEME_HTTP;
        } else {
            return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        }
        part(CURLUPART_HOST, 0, host);
        part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port);
        part(CURLUPART_USER, 0, user);
        part(CURLUPART_PASSWORD, 0, password);
        part(CURLUPART_PATH, 0, path);
        const bool has_query = part(CURLUPART_QUERY, 0, query);
        const bool has_fragment = part(CURLUPART_FRAGMENT, 0, fragment);
        unsigned long port_number = 0;
        // Decimal conversion with a range check after each digit: "8080" gives 8080, while "70000"
        // fails once the value passes 65535.
        for (const char c : port) {
            port_number = port_number * 10 + static_cast<unsigned long>(c - '0');
            if (port_number > 65535) {
                return fail(ERROR_WINHTTP_INVALID_URL);
            }
        }
        result.host = widen_bytes(host);
        result.port = static_cast<std::uint16_t>(port_number);
        result.user_name = widen_bytes(user);
        result.password = widen_bytes(password);
        result.url_path = widen_bytes(path);
        // extra_info joins the query and fragment with their delimiters, as in "?a=1#top"; it
        // stays empty when both are absent.
        if (has_query) {
            result.extra_info = L"?" + widen_bytes(query);
        }
        if (has_fragment) {
            result.extra_info += L"#" + widen_bytes(fragment);
        }
        components = std::move(result);
        return succeed();
    } catch (...) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace vtc::platform
