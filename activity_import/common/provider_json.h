#pragma once

// Strict JSON reading for provider answers and stored sessions (nlohmann-json): one value, no
// comments, nothing after it, at most 64 levels of nesting, optionally no repeated key within
// an object.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vtc::activity {

using Json = nlohmann::json;

inline constexpr int kMaxJsonDepth = 64;

// Thrown by parse_json_limited for too deep a nesting or a repeated key.
class JsonRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The depth of a parse event: the top-level value's start and end are at 0, its members at 1,
// the members of a container at depth d at d + 1. Throws JsonRefused for an event deeper than
// 64 or (when asked) a key that the innermost open object already holds; nlohmann's
// exceptions for text that is not one JSON value.
Json parse_json_limited(std::string_view text, bool refuse_repeated_keys);

// Compact JSON text of the value, members in byte order of their names, nothing escaped that
// need not be. Throws nlohmann's type_error for a string that is not valid UTF-8.
std::string write_json(const Json& value);

// Overwrites every string value (the keys are never secret) before the value is freed.
void wipe_json(Json& value) noexcept;

} // namespace vtc::activity
