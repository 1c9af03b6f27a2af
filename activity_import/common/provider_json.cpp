/*
 * Parses JSON with a depth limit and optional refusal of repeated keys through nlohmann's parser
 * callback, writes values compactly and wipes string contents. The callback keeps a stack of key
 * sets, one per open object, pushed on object start and popped on object end.
 */
#include "activity_import/common/provider_json.h"

#include "platform/system/secure_memory.h"

#include <set>
#include <string>
#include <vector>

namespace vtc::activity {

Json parse_json_limited(std::string_view text, bool refuse_repeated_keys) {
    std::vector<std::set<std::string>> open_objects;
    const Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event,
                                                 Json& parsed) {
        if (depth > kMaxJsonDepth) {
            throw JsonRefused("nested too deeply");
        }
        if (!refuse_repeated_keys) {
            return true;
        }
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::key:
            if (open_objects.empty() ||
                !open_objects.back().insert(parsed.get<std::string>()).second) {
                throw JsonRefused("repeated key");
            }
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
            break;
        default:
            break;
        }
        return true;
    };
    // With allow_exceptions true, malformed text throws instead of yielding a discarded value.
    // With ignore_comments false, comments count as malformed.
    return Json::parse(text.begin(), text.end(), callback, true, false);
}

std::string write_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
}

void wipe_json(Json& value) noexcept {
    if (value.is_string()) {
        platform::wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& element : value) {
            wipe_json(element);
        }
    }
}

} // namespace vtc::activity
