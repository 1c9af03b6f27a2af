#include "activity_import/common/error.h"
#include "activity_import/coros/client.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>

namespace {

using namespace vtc::activity;

// A connected client whose every request gets the fuzz input as a 200 answer.
Runtime answering(const std::uint8_t* data, std::size_t size) {
    Runtime runtime;
    runtime.http = [=](const Request&) {
        Response response;
        response.status = 200;
        response.body.assign(data, data + size);
        return response;
    };
    runtime.read_credential = [](const std::string&) { return std::string(43, 'T'); };
    return runtime;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CorosClient client(answering(data, size));
    try {
        std::set<std::string> ids;
        for (const ActivitySummary& activity : client.list_activities("20240101", "20240131")) {
            const bool sound = !activity.id.empty() && ids.insert(activity.id).second &&
                               activity.start >= 0 && std::isfinite(activity.distance) &&
                               activity.distance >= 0 && activity.parts.size() <= kMaxCorosParts;
            if (!sound) {
                __builtin_trap();
            }
            for (const ActivityPart& part : activity.parts) {
                if (part.index < 0 || !(part.duration >= 0)) {
                    __builtin_trap();
                }
            }
        }
    } catch (const Error&) {
    }
    try {
        client.check_connection();
    } catch (const Error&) {
    }
    return 0;
}
