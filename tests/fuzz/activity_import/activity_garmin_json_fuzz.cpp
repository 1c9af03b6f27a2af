#include "activity_import/common/error.h"
#include "activity_import/garmin/client.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace vtc::activity;

Runtime answering(std::string_view text) {
    Runtime runtime;
    runtime.http = [=](const Request&) {
        Response response;
        response.status = 200;
        response.body.assign(text.begin(), text.end());
        return response;
    };
    // The same text as a stored session.
    runtime.read_credential = [=](const std::string&) { return std::string(text); };
    runtime.now = [] { return std::int64_t{1700000000}; };
    return runtime;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    GarminClient client(answering(text));
    if (client.is_connected() &&
        (client.session()->access_token.empty() || !is_printable(client.session()->access_token))) {
        __builtin_trap(); // a restored session meets the session rules
    }
    GarminSession session;
    session.access_token = "a";
    session.client_id = "C";
    try {
        for (const ActivitySummary& activity : client.fetch_activity_page(session, 0, 20)) {
            if (!is_garmin_activity_id(activity.id) || activity.distance < 0) {
                __builtin_trap();
            }
        }
    } catch (const Error&) {
    }
    try {
        const GarminSession parsed = parse_token_response(text, session);
        if (parsed.access_token.empty() || parsed.client_id.empty()) {
            __builtin_trap();
        }
    } catch (const Error&) {
    }
    jwt_expiry(text);
    return 0;
}
