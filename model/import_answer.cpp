/*
 * Turns an imported file's path into the one-line JSON answer and reads such a line back.
 * Formatting escapes only '"' and '\', so it refuses control bytes rather than escaping them.
 * Parsing leaves syntax to the JSON library, with a callback that ends early on deep nesting or a
 * repeated key, and checks the members afterwards.
 */
#include "model/import_answer.h"

#include "platform/encoding/utf8.h"
#include "platform/system/standard_streams.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

namespace vtc {

namespace {

// Bounds the parse; a nested version or path still fails the type checks later.
constexpr int kMaxAnswerDepth = 3;

// Thrown from the parser callback to end a parse the schema refuses.
class Refused : public std::runtime_error {
public:
    Refused() : std::runtime_error("schema") {}
};

} // namespace

// The line carries 24 bytes besides the path, so a path of 8168 bytes with no '"' or '\' fills
// exactly 8192; each escaped byte counts twice.
std::optional<std::string> format_import_answer(std::string_view path) {
    if (!platform::is_valid_utf8(path)) {
        return std::nullopt;
    }
    std::string line = "{\"version\":1,\"path\":\"";
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return std::nullopt;
        }
        if (c == '"' || c == '\\') {
            line += '\\';
        }
        line += c;
    }
    line += "\"}\n";
    if (line.size() > kImportAnswerMaxBytes) {
        return std::nullopt;
    }
    return line;
}

AnswerWrite write_import_answer(int fd, std::string_view path) noexcept {
    try {
        const std::optional<std::string> line = format_import_answer(path);
        if (!line) {
            return AnswerWrite::refused;
        }
        return platform::write_once(fd, *line) == static_cast<std::int64_t>(line->size())
                   ? AnswerWrite::written
                   : AnswerWrite::failed;
    } catch (...) {
        return AnswerWrite::refused;
    }
}

std::optional<std::string> parse_import_answer(std::string_view output) {
    using nlohmann::json;
    std::set<std::string> keys;
    // One key set serves the whole document, so a key repeated in any object, nested or not, ends
    // the parse.
    const json::parser_callback_t refuse_schema = [&keys](int depth, json::parse_event_t event,
                                                          json& parsed) {
        if (depth > kMaxAnswerDepth) {
            throw Refused();
        }
        if (event == json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) {
            throw Refused();
        }
        return true;
    };
    json answer;
    try {
        answer = json::parse(output.begin(), output.end(), refuse_schema, true, false);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt; // not JSON, or refused by the schema callback
    }
    if (!answer.is_object() || answer.size() != 2) {
        return std::nullopt;
    }
    const auto version = answer.find("version");
    if (version == answer.end() || !version->is_number_integer()) {
        return std::nullopt;
    }
    // The library may hold a non-negative integer as unsigned, so both forms are compared; 1.0 is
    // a float and already failed.
    const bool is_one = version->is_number_unsigned() ? version->get<std::uint64_t>() == 1
                                                      : version->get<std::int64_t>() == 1;
    const auto path = answer.find("path");
    if (!is_one || path == answer.end() || !path->is_string()) {
        return std::nullopt;
    }
    return path->get<std::string>();
}

} // namespace vtc
