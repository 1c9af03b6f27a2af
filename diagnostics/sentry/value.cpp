/*
 * Implements the reference-counted value tree behind sentry_value_t handles and its conversion to
 * and from nlohmann::json. A null value is a handle with no node; every other value is one heap
 * Node holding a type tag and the matching variant member. Lists and objects own one reference to
 * each child: append and set_by_key take over the caller's reference even when they fail, while
 * get_by_key and get_by_index hand out borrowed handles without adding a reference. Releasing the
 * last reference frees the whole subtree recursively.
 */
#include "diagnostics/sentry/internal.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <variant>

namespace {

struct Node;
using List = std::vector<sentry_value_t>;
using Object = std::vector<std::pair<std::string, sentry_value_t>>;

// refs starts at 1 for the handle make returns; type agrees with the alternative stored in data,
// which every std::get below relies on.
struct Node {
    std::atomic<std::size_t> refs{1};
    sentry_value_type_t type = SENTRY_VALUE_TYPE_NULL;
    std::variant<bool, std::int32_t, std::int64_t, std::uint64_t, double, std::string, List, Object>
        data;
};

Node* node(sentry_value_t value) {
    return static_cast<Node*>(value._node);
}

// On allocation failure it returns a null handle instead of throwing, so every constructor below
// fails softly into null.
template <typename T>
sentry_value_t make(sentry_value_type_t type, T&& data) noexcept {
    try {
        auto* n = new Node;
        n->type = type;
        n->data = std::forward<T>(data);
        return sentry_value_t{n};
    } catch (...) {
        return sentry_value_t{nullptr};
    }
}

// Only the decrement that takes the count from 1 to 0 frees the node; acq_rel makes every write by
// earlier owners visible to that final one. Children are released before the node is deleted, so a
// child shared with another tree survives with one reference less.
void release(Node* n) noexcept {
    if (n == nullptr || n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (auto* list = std::get_if<List>(&n->data)) {
        for (auto item : *list) {
            release(node(item));
        }
    } else if (auto* object = std::get_if<Object>(&n->data)) {
        for (auto& member : *object) {
            release(node(member.second));
        }
    }
    delete n;
}

} // namespace

extern "C" {

sentry_value_t sentry_value_new_null(void) {
    return sentry_value_t{nullptr};
}
// Any nonzero int is stored as true.
sentry_value_t sentry_value_new_bool(int value) {
    return make(SENTRY_VALUE_TYPE_BOOL, value != 0);
}
sentry_value_t sentry_value_new_int32(int32_t value) {
    return make(SENTRY_VALUE_TYPE_INT32, value);
}
sentry_value_t sentry_value_new_int64(int64_t value) {
    return make(SENTRY_VALUE_TYPE_INT64, value);
}
sentry_value_t sentry_value_new_uint64(uint64_t value) {
    return make(SENTRY_VALUE_TYPE_UINT64, value);
}
sentry_value_t sentry_value_new_double(double value) {
    return make(SENTRY_VALUE_TYPE_DOUBLE, value);
}
sentry_value_t sentry_value_new_string(const char* value) {
    if (value == nullptr) {
        return sentry_value_new_null();
    }
    return sentry_value_new_string_n(value, std::strlen(value));
}
// Copies exactly length bytes, which may include embedded zeros; as_string then ends at the first
// of them.
sentry_value_t sentry_value_new_string_n(const char* value, size_t length) {
    if (value == nullptr) {
        return sentry_value_new_null();
    }
    try {
        return make(SENTRY_VALUE_TYPE_STRING, std::string(value, length));
    } catch (...) {
        return sentry_value_new_null();
    }
}
sentry_value_t sentry_value_new_list(void) {
    return make(SENTRY_VALUE_TYPE_LIST, List{});
}
sentry_value_t sentry_value_new_object(void) {
    return make(SENTRY_VALUE_TYPE_OBJECT, Object{});
}

void sentry_value_incref(sentry_value_t value) {
    if (auto* n = node(value)) {
        // Relaxed ordering is enough here because the caller already holds a reference, so the
        // node cannot be freed meanwhile.
        n->refs.fetch_add(1, std::memory_order_relaxed);
    }
}
void sentry_value_decref(sentry_value_t value) {
    release(node(value));
}
size_t sentry_value_refcount(sentry_value_t value) {
    auto* n = node(value);
    // Null values report 1, as if owned once.
    return n != nullptr ? n->refs.load(std::memory_order_relaxed) : 1;
}

sentry_value_type_t sentry_value_get_type(sentry_value_t value) {
    auto* n = node(value);
    return n != nullptr ? n->type : SENTRY_VALUE_TYPE_NULL;
}
int sentry_value_is_null(sentry_value_t value) {
    return node(value) == nullptr;
}

// Numbers are true when nonzero, read through as_double; strings, lists and objects are true when
// not empty.
int sentry_value_is_true(sentry_value_t value) {
    switch (sentry_value_get_type(value)) {
    case SENTRY_VALUE_TYPE_NULL:
        return 0;
    case SENTRY_VALUE_TYPE_BOOL:
        return std::get<bool>(node(value)->data);
    case SENTRY_VALUE_TYPE_STRING:
        return !std::get<std::string>(node(value)->data).empty();
    case SENTRY_VALUE_TYPE_LIST:
    case SENTRY_VALUE_TYPE_OBJECT:
        return sentry_value_get_length(value) != 0;
    default:
        return sentry_value_as_double(value) != 0;
    }
}

// The pointer lives as long as the value; non-strings, null included, give an empty string.
const char* sentry_value_as_string(sentry_value_t value) {
    if (sentry_value_get_type(value) != SENTRY_VALUE_TYPE_STRING) {
        return "";
    }
    return std::get<std::string>(node(value)->data).c_str();
}

int64_t sentry_value_as_int64(sentry_value_t value) {
    auto* n = node(value);
    if (n == nullptr) {
        return 0;
    }
    switch (n->type) {
    case SENTRY_VALUE_TYPE_INT32:
        return std::get<std::int32_t>(n->data);
    case SENTRY_VALUE_TYPE_INT64:
        return std::get<std::int64_t>(n->data);
    case SENTRY_VALUE_TYPE_UINT64: {
        auto v = std::get<std::uint64_t>(n->data);
        // Unsigned values above the int64 maximum read as 0 rather than wrapping; doubles also
        // read as 0 through the default case, not truncated.
        return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(v)
                   : 0;
    }
    default:
        return 0;
    }
}

// Out-of-range values become 0: an int64 of 3000000000 reads as 0, not a wrapped number.
int32_t sentry_value_as_int32(sentry_value_t value) {
    auto v = sentry_value_as_int64(value);
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(v);
}

uint64_t sentry_value_as_uint64(sentry_value_t value) {
    auto* n = node(value);
    // Read directly so values above the int64 maximum survive; negative integers and doubles give
    // 0.
    if (n != nullptr && n->type == SENTRY_VALUE_TYPE_UINT64) {
        return std::get<std::uint64_t>(n->data);
    }
    auto v = sentry_value_as_int64(value);
    return v >= 0 ? static_cast<std::uint64_t>(v) : 0;
}

double sentry_value_as_double(sentry_value_t value) {
    auto* n = node(value);
    if (n == nullptr) {
        return 0;
    }
    switch (n->type) {
    case SENTRY_VALUE_TYPE_DOUBLE:
        return std::get<double>(n->data);
    case SENTRY_VALUE_TYPE_UINT64:
        // Very large unsigned values may round, since a double holds 53 bits of mantissa.
        return static_cast<double>(std::get<std::uint64_t>(n->data));
    case SENTRY_VALUE_TYPE_INT32:
    case SENTRY_VALUE_TYPE_INT64:
        return static_cast<double>(sentry_value_as_int64(value));
    default:
        return 0;
    }
}

// Takes over the caller's reference to value on every path, releasing it on failure; returns 0 on
// success and 1 otherwise. An existing key keeps its position and has its old value released, a
// new key goes last, so members stay in insertion order.
int sentry_value_set_by_key(sentry_value_t object, const char* key, sentry_value_t value) {
    auto* n = node(object);
    if (n == nullptr || n->type != SENTRY_VALUE_TYPE_OBJECT || key == nullptr) {
        sentry_value_decref(value);
        return 1;
    }
    auto& members = std::get<Object>(n->data);
    for (auto& member : members) {
        if (member.first == key) {
            sentry_value_decref(member.second);
            member.second = value;
            return 0;
        }
    }
    try {
        members.emplace_back(key, value);
    } catch (...) {
        sentry_value_decref(value);
        return 1;
    }
    return 0;
}

// Releases the removed value and keeps the order of the rest; returns 1 when the key is absent.
int sentry_value_remove_by_key(sentry_value_t object, const char* key) {
    auto* n = node(object);
    if (n == nullptr || n->type != SENTRY_VALUE_TYPE_OBJECT || key == nullptr) {
        return 1;
    }
    auto& members = std::get<Object>(n->data);
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first == key) {
            sentry_value_decref(it->second);
            members.erase(it);
            return 0;
        }
    }
    return 1;
}

// Returns a borrowed handle: the object keeps ownership, so the caller must incref it before
// keeping it beyond the object or decref'ing it.
sentry_value_t sentry_value_get_by_key(sentry_value_t object, const char* key) {
    auto* n = node(object);
    if (n == nullptr || n->type != SENTRY_VALUE_TYPE_OBJECT || key == nullptr) {
        return sentry_value_new_null();
    }
    for (auto& member : std::get<Object>(n->data)) {
        if (member.first == key) {
            return member.second;
        }
    }
    return sentry_value_new_null();
}

// Like set_by_key, it consumes the caller's reference to value even when the target is not a list.
int sentry_value_append(sentry_value_t list, sentry_value_t value) {
    auto* n = node(list);
    if (n == nullptr || n->type != SENTRY_VALUE_TYPE_LIST) {
        sentry_value_decref(value);
        return 1;
    }
    try {
        std::get<List>(n->data).push_back(value);
    } catch (...) {
        sentry_value_decref(value);
        return 1;
    }
    return 0;
}

sentry_value_t sentry_value_get_by_index(sentry_value_t list, size_t index) {
    auto* n = node(list);
    if (n == nullptr || n->type != SENTRY_VALUE_TYPE_LIST) {
        return sentry_value_new_null();
    }
    auto& items = std::get<List>(n->data);
    // Borrowed like get_by_key; an index past the end gives null.
    return index < items.size() ? items[index] : sentry_value_new_null();
}

// Scalars and null have length 0.
size_t sentry_value_get_length(sentry_value_t value) {
    auto* n = node(value);
    if (n == nullptr) {
        return 0;
    }
    if (auto* list = std::get_if<List>(&n->data)) {
        return list->size();
    }
    if (auto* object = std::get_if<Object>(&n->data)) {
        return object->size();
    }
    return 0;
}

} // extern "C"

namespace vtc::internal::sentry {

// Builds a deep copy and leaves the tree untouched. nlohmann::json objects keep keys sorted by
// default, so the output does not keep insertion order.
nlohmann::json to_json(sentry_value_t value) {
    auto* n = node(value);
    if (n == nullptr) {
        return nullptr;
    }
    switch (n->type) {
    case SENTRY_VALUE_TYPE_BOOL:
        return std::get<bool>(n->data);
    case SENTRY_VALUE_TYPE_INT32:
        return std::get<std::int32_t>(n->data);
    case SENTRY_VALUE_TYPE_INT64:
        return std::get<std::int64_t>(n->data);
    case SENTRY_VALUE_TYPE_UINT64:
        return std::get<std::uint64_t>(n->data);
    case SENTRY_VALUE_TYPE_DOUBLE: {
        double d = std::get<double>(n->data);
        // JSON has no NaN or infinity.
        return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
    }
    case SENTRY_VALUE_TYPE_STRING:
        return std::get<std::string>(n->data);
    case SENTRY_VALUE_TYPE_LIST: {
        auto out = nlohmann::json::array();
        for (auto item : std::get<List>(n->data)) {
            out.push_back(to_json(item));
        }
        return out;
    }
    case SENTRY_VALUE_TYPE_OBJECT: {
        auto out = nlohmann::json::object();
        for (auto& member : std::get<Object>(n->data)) {
            out[member.first] = to_json(member.second);
        }
        return out;
    }
    default:
        return nullptr;
    }
}

// Returns a new value owned by the caller. Integers take the smallest fitting type: -5 and 5
// become INT32, -5000000000 INT64, and unsigned 5000000000 UINT64. Kinds with no match, such as
// null or binary, give a null value.
sentry_value_t from_json(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::boolean:
        return sentry_value_new_bool(json.get<bool>());
    case nlohmann::json::value_t::number_integer: {
        auto v = json.get<std::int64_t>();
        if (v >= std::numeric_limits<std::int32_t>::min() &&
            v <= std::numeric_limits<std::int32_t>::max()) {
            return sentry_value_new_int32(static_cast<std::int32_t>(v));
        }
        return sentry_value_new_int64(v);
    }
    case nlohmann::json::value_t::number_unsigned: {
        auto v = json.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return sentry_value_new_int32(static_cast<std::int32_t>(v));
        }
        return sentry_value_new_uint64(v);
    }
    case nlohmann::json::value_t::number_float:
        return sentry_value_new_double(json.get<double>());
    case nlohmann::json::value_t::string: {
        const auto& text = json.get_ref<const std::string&>();
        return sentry_value_new_string_n(text.data(), text.size());
    }
    case nlohmann::json::value_t::array: {
        auto list = sentry_value_new_list();
        for (const auto& item : json) {
            // append and set_by_key take over the reference from_json returns, so children need no
            // separate release.
            sentry_value_append(list, from_json(item));
        }
        return list;
    }
    case nlohmann::json::value_t::object: {
        auto object = sentry_value_new_object();
        for (const auto& [key, item] : json.items()) {
            sentry_value_set_by_key(object, key.c_str(), from_json(item));
        }
        return object;
    }
    default:
        return sentry_value_new_null();
    }
}

} // namespace vtc::internal::sentry
