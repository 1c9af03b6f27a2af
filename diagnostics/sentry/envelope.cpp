// The public envelope format: one JSON header line, then items, each a JSON header line with the
// payload's "length" in bytes followed by the payload and a line end.

#include "diagnostics/sentry/internal.h"

#include <cstring>
#include <stdexcept>

// Holds an envelope as text pieces that serialize writes back as they stand, plus the event value
// when one is known.
struct sentry_envelope_s {
    std::string header;
    // Type is empty when the item header had none or a non-string one.
    struct Item {
        std::string type;
        std::string header;
        std::string payload;
    };
    std::vector<Item> items;
    // One type per item, in item order, so envelope_item_types can return a reference.
    std::vector<std::string> types;
    // Owns one reference, released by the destructor; null when no "event" item was read.
    sentry_value_t event{nullptr};

    ~sentry_envelope_s() { sentry_value_decref(event); }
};

namespace {

constexpr int max_json_depth = 64;

// Compact output, with invalid UTF-8 replaced instead of throwing.
std::string dump(const nlohmann::json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parses one JSON text, refusing deep nesting so hostile input cannot exhaust the stack.
nlohmann::json parse_bounded(std::string_view text) {
    // Called for every parse event with the current depth; the exception aborts the parse and the
    // callers' catch blocks turn it into a null result.
    auto limit = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > max_json_depth) {
            throw std::runtime_error("nesting too deep");
        }
        return true;
    };
    return nlohmann::json::parse(text.begin(), text.end(), limit);
}

} // namespace

namespace vtc::internal::sentry {

// Takes over the caller's reference to event: the envelope stores it without an incref, and the
// catch block releases it.
sentry_envelope_t* envelope_from_event(sentry_value_t event, const std::string& dsn) {
    try {
        auto* envelope = new sentry_envelope_t;
        nlohmann::json header = nlohmann::json::object();
        auto id = sentry_value_get_by_key(event, "event_id");
        if (sentry_value_get_type(id) == SENTRY_VALUE_TYPE_STRING) {
            header["event_id"] = sentry_value_as_string(id);
        }
        if (!dsn.empty()) {
            header["dsn"] = dsn;
        }
        header["sent_at"] = rfc3339_now();
        envelope->header = dump(header);
        std::string payload = dump(to_json(event));
        // Length counts payload bytes, e.g. {"a":1} gives 7, which deserialize uses to cut the
        // payload back out.
        nlohmann::json item = {{"type", "event"}, {"length", payload.size()}};
        envelope->items.push_back({"event", dump(item), std::move(payload)});
        envelope->types.push_back("event");
        envelope->event = event;
        return envelope;
    } catch (...) {
        sentry_value_decref(event);
        return nullptr;
    }
}

const std::vector<std::string>& envelope_item_types(const sentry_envelope_t* envelope) {
    return envelope->types;
}

} // namespace vtc::internal::sentry

extern "C" {

sentry_envelope_t* sentry_envelope_deserialize(const char* buf, size_t length) {
    if (buf == nullptr || length == 0) {
        return nullptr;
    }
    try {
        std::string_view text(buf, length);
        // Any malformed piece returns null, and the unique_ptr then frees the partial envelope.
        auto envelope = std::make_unique<sentry_envelope_t>();
        auto line_end = text.find('\n');
        auto header_text = text.substr(0, line_end);
        if (!parse_bounded(header_text).is_object()) {
            return nullptr;
        }
        envelope->header = std::string(header_text);
        // Skips the header's line end; for "{}\n" of size 3 items start at 3 and the loop never
        // runs.
        std::size_t pos = line_end == std::string_view::npos ? text.size() : line_end + 1;
        while (pos < text.size()) {
            auto rest = text.substr(pos);
            auto end = rest.find('\n');
            auto item_text = rest.substr(0, end);
            if (item_text.empty()) {
                // Only blank lines may follow the last item.
                if (rest.find_first_not_of('\n') != std::string_view::npos) {
                    return nullptr;
                }
                break;
            }
            auto item_header = parse_bounded(item_text);
            if (!item_header.is_object()) {
                return nullptr;
            }
            pos += item_text.size() + (end == std::string_view::npos ? 0 : 1);
            std::string_view payload;
            auto length_member = item_header.find("length");
            if (length_member != item_header.end()) {
                // Negative, fractional or string lengths are refused.
                if (!length_member->is_number_unsigned()) {
                    return nullptr;
                }
                auto size = length_member->get<std::uint64_t>();
                // Compared with what remains rather than pos + size, so a huge length cannot
                // overflow; 10 bytes with pos 6 accept lengths up to 4.
                if (size > text.size() - pos) {
                    return nullptr;
                }
                payload = text.substr(pos, static_cast<std::size_t>(size));
                pos += payload.size();
                // A line end must follow the payload unless the input ends there: length 2 over
                // "ab" at the end passes, over "abc" fails.
                if (pos < text.size()) {
                    if (text[pos] != '\n') {
                        return nullptr;
                    }
                    ++pos;
                }
            } else {
                // Without a length the payload is the rest of the line, possibly empty.
                auto payload_end = text.find('\n', pos);
                payload =
                    text.substr(pos, payload_end == std::string_view::npos ? std::string_view::npos
                                                                           : payload_end - pos);
                pos += payload.size() + (payload_end == std::string_view::npos ? 0 : 1);
            }
            std::string type;
            if (auto t = item_header.find("type"); t != item_header.end() && t->is_string()) {
                type = t->get<std::string>();
            }
            // Only the first event item becomes the event; later ones stay raw items.
            if (type == "event" && sentry_value_is_null(envelope->event)) {
                auto parsed = parse_bounded(payload);
                if (!parsed.is_object()) {
                    return nullptr;
                }
                envelope->event = vtc::internal::sentry::from_json(parsed);
            }
            envelope->types.push_back(type);
            envelope->items.push_back({type, std::string(item_text), std::string(payload)});
        }
        return envelope.release();
    } catch (...) {
        return nullptr;
    }
}

void sentry_envelope_free(sentry_envelope_t* envelope) {
    delete envelope;
}

// Borrowed: it lives as long as the envelope and must not be decref'd.
sentry_value_t sentry_envelope_get_event(const sentry_envelope_t* envelope) {
    return envelope != nullptr ? envelope->event : sentry_value_new_null();
}

char* sentry_envelope_serialize(const sentry_envelope_t* envelope, size_t* length) {
    if (envelope == nullptr) {
        return nullptr;
    }
    try {
        // Every payload gets a line end, so input read without a trailing one gains one here.
        std::string out = envelope->header + '\n';
        for (const auto& item : envelope->items) {
            out += item.header;
            out += '\n';
            out += item.payload;
            out += '\n';
        }
        // One byte more for a terminating zero not counted in length; new[] matches sentry_free's
        // delete[].
        auto* bytes = new char[out.size() + 1];
        std::memcpy(bytes, out.data(), out.size());
        bytes[out.size()] = '\0';
        if (length != nullptr) {
            *length = out.size();
        }
        return bytes;
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
