// The COROS callback URL check and the hand-off record's payload check: whatever they accept
// must be a URL of the callback form whose state is 43 base64url characters.

#include "companion/import/coros_callback.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

void check_state(std::string_view url, const std::optional<std::string>& state) {
    if (!state) {
        return;
    }
    const std::string prefix = std::string(vtc::activity::kCorosCallbackBase) + "?";
    if (state->size() != vtc::activity::kCorosStateLength || !url.starts_with(prefix) ||
        url.size() > vtc::activity::kMaxCorosUrlBytes) {
        std::abort();
    }
    for (char c : *state) {
        const bool base64url = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!base64url) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_state(text, vtc::activity::coros_callback_state(text));
    const std::optional<std::string> url =
        vtc::callback_record_url(std::span<const std::uint8_t>(data, size));
    if (url) {
        if ((url->size() + 1) * 2 != size) {
            std::abort();
        }
        check_state(*url, vtc::activity::coros_callback_state(*url));
    }
    return 0;
}
