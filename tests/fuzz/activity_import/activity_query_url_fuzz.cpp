#include "activity_import/common/error.h"
#include "activity_import/coros/client.h"
#include "activity_import/runtime/https_exchange.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vtc::activity;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto check = [](const QueryPairs& query) {
        if (query.size() > 64) {
            __builtin_trap();
        }
        for (const auto& [key, value] : query) {
            for (const char c : key + value) {
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || c == '\\' || u == 0x7F || key.empty()) {
                    __builtin_trap(); // decoded text never carries control bytes
                }
            }
        }
    };
    if (const auto query = parse_coros_callback_url(text)) {
        check(*query);
    }
    try {
        check(parse_authorize_url(text));
    } catch (const Error&) {
    }
    try {
        const RequestTarget target = validate_request_url(text);
        if (target.object_name.empty() || target.object_name.front() != L'/') {
            __builtin_trap();
        }
    } catch (const Error&) {
    }
    return 0;
}
