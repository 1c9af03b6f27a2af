/*
 * Keeps named properties, each a typed list of current values plus its defaults, with every access
 * under the store's mutex. define_* creates or replaces a property. set, get, set_n, dimension and
 * reset are status-returning calls that check the name, type and index. The typed get_* and set_*
 * wrappers turn any non-OK status into a runtime_error. from() turns an OfxPropertySetHandle back
 * into a store only when it carries kMagic, and refuse_writes makes set and set_n answer
 * kOfxStatErrValue for a name.
 */
#include "tools/property_store.h"

#include <array>
#include <stdexcept>

namespace vtc::devhost {

namespace {

// Follows the PropValue alternative order int, double, string, pointer; any other index counts as
// Pointer.
PropType type_of(const PropValue& v) {
    switch (v.index()) {
    case 0:
        return PropType::Int;
    case 1:
        return PropType::Double;
    case 2:
        return PropType::String;
    default:
        return PropType::Pointer;
    }
}

void check(OfxStatus status, const std::string& name) {
    if (status != kOfxStatOK)
        throw std::runtime_error("property " + name + ": status " + std::to_string(status));
}

} // namespace

PropertyStore::PropertyStore() = default;

// Copies only props_, under the source's lock; refused_ starts empty in the copy.
PropertyStore::PropertyStore(const PropertyStore& other) {
    std::lock_guard lock(other.mutex_);
    props_ = other.props_;
}

PropertyStore::~PropertyStore() {
    // Once cleared, the store's memory no longer carries kMagic for from() to match.
    magic_ = 0;
}

PropertyStore* PropertyStore::from(OfxPropertySetHandle handle) noexcept {
    auto* store = reinterpret_cast<PropertyStore*>(handle);
    return store != nullptr && store->magic_ == kMagic ? store : nullptr;
}

void PropertyStore::define_int(const std::string& name, std::vector<int> defaults, bool variable) {
    // Defining a name again replaces the whole property and drops its current values; the values
    // start equal to the defaults.
    Property p{PropType::Int, variable, {}, {}};
    for (int v : defaults)
        p.defaults.emplace_back(v);
    p.values = p.defaults;
    std::lock_guard lock(mutex_);
    props_[name] = std::move(p);
}

void PropertyStore::define_double(const std::string& name, std::vector<double> defaults,
                                  bool variable) {
    Property p{PropType::Double, variable, {}, {}};
    for (double v : defaults)
        p.defaults.emplace_back(v);
    p.values = p.defaults;
    std::lock_guard lock(mutex_);
    props_[name] = std::move(p);
}

void PropertyStore::define_string(const std::string& name, std::vector<std::string> defaults,
                                  bool variable) {
    Property p{PropType::String, variable, {}, {}};
    for (auto& v : defaults)
        p.defaults.emplace_back(std::make_shared<const std::string>(std::move(v)));
    p.values = p.defaults;
    std::lock_guard lock(mutex_);
    props_[name] = std::move(p);
}

void PropertyStore::define_pointer(const std::string& name, void* value) {
    // A pointer property has exactly one value and cannot grow.
    Property p{PropType::Pointer, false, {PropValue(value)}, {PropValue(value)}};
    std::lock_guard lock(mutex_);
    props_[name] = std::move(p);
}

void PropertyStore::merge_from(const PropertyStore& other) {
    // Merging into itself would lock the same mutex twice; scoped_lock takes both locks without
    // depending on order when two stores merge each other.
    if (&other == this)
        return;
    std::scoped_lock lock(mutex_, other.mutex_);
    for (const auto& [name, prop] : other.props_)
        props_.try_emplace(name, prop);
}

bool PropertyStore::has(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return props_.count(name) != 0;
}

void PropertyStore::refuse_writes(const std::string& name, bool refuse) {
    std::lock_guard lock(mutex_);
    if (refuse)
        refused_.insert(name);
    else
        refused_.erase(name);
}

OfxStatus PropertyStore::set(const char* name, int index, PropValue value) {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    // Refusal is checked before lookup, so a refused name answers kOfxStatErrValue even when it is
    // undefined.
    if (refused_.count(std::string_view(name)) != 0)
        return kOfxStatErrValue;
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    Property& p = it->second;
    if (type_of(value) != p.type)
        return kOfxStatErrValue;
    if (index < 0)
        return kOfxStatErrBadIndex;
    const auto i = static_cast<size_t>(index);
    // An index inside the list replaces a value, and one past the end appends only on a variable
    // property: with two values, index 2 appends and index 3 gives kOfxStatErrBadIndex.
    if (i < p.values.size()) {
        p.values[i] = std::move(value);
        return kOfxStatOK;
    }
    if (p.variable && i == p.values.size()) {
        p.values.push_back(std::move(value));
        return kOfxStatOK;
    }
    return kOfxStatErrBadIndex;
}

OfxStatus PropertyStore::get(const char* name, int index, PropType type, PropValue& value) const {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    const Property& p = it->second;
    if (p.type != type)
        return kOfxStatErrValue;
    if (index < 0 || static_cast<size_t>(index) >= p.values.size())
        return kOfxStatErrBadIndex;
    // Strings are held by shared_ptr, so the copy keeps the text alive after the lock is released.
    value = p.values[static_cast<size_t>(index)];
    return kOfxStatOK;
}

OfxStatus PropertyStore::set_n(const char* name, PropType type, std::vector<PropValue> values) {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    if (refused_.count(std::string_view(name)) != 0)
        return kOfxStatErrValue;
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    Property& p = it->second;
    if (p.type != type)
        return kOfxStatErrValue;
    // A variable property takes the new list as it is, shorter or empty included, while a fixed
    // one keeps its dimension: with three values, set_n of two overwrites indices 0 and 1 and
    // keeps index 2.
    if (p.variable) {
        p.values = std::move(values);
        return kOfxStatOK;
    }
    if (values.size() > p.values.size())
        return kOfxStatErrBadIndex;
    for (size_t i = 0; i < values.size(); ++i)
        p.values[i] = std::move(values[i]);
    return kOfxStatOK;
}

OfxStatus PropertyStore::dimension(const char* name, int& count) const {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    // This is the count of current values, which set or set_n on a variable property, or reset,
    // can change.
    count = static_cast<int>(it->second.values.size());
    return kOfxStatOK;
}

OfxStatus PropertyStore::reset(const char* name) {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    // Restores both the values and the dimension given to define_*.
    it->second.values = it->second.defaults;
    return kOfxStatOK;
}

int PropertyStore::get_int(const std::string& name, int index) const {
    PropValue v;
    // Any non-OK status, a wrong type included, becomes a runtime_error that names the property
    // and the status.
    check(get(name.c_str(), index, PropType::Int, v), name);
    return std::get<int>(v);
}

double PropertyStore::get_double(const std::string& name, int index) const {
    PropValue v;
    check(get(name.c_str(), index, PropType::Double, v), name);
    return std::get<double>(v);
}

std::string PropertyStore::get_string(const std::string& name, int index) const {
    PropValue v;
    check(get(name.c_str(), index, PropType::String, v), name);
    return *std::get<std::shared_ptr<const std::string>>(v);
}

void* PropertyStore::get_pointer(const std::string& name, int index) const {
    PropValue v;
    check(get(name.c_str(), index, PropType::Pointer, v), name);
    return std::get<void*>(v);
}

std::vector<std::string> PropertyStore::get_strings(const std::string& name) const {
    std::vector<std::string> out;
    // Each element is read under its own lock after the dimension has been taken.
    const int n = get_dimension(name);
    for (int i = 0; i < n; ++i)
        out.push_back(get_string(name, i));
    return out;
}

int PropertyStore::get_dimension(const std::string& name) const {
    int n = 0;
    check(dimension(name.c_str(), n), name);
    return n;
}

void PropertyStore::set_int(const std::string& name, int value, int index) {
    check(set(name.c_str(), index, value), name);
}
void PropertyStore::set_double(const std::string& name, double value, int index) {
    check(set(name.c_str(), index, value), name);
}
void PropertyStore::set_string(const std::string& name, const std::string& value, int index) {
    // The text is copied into a new shared string, which the store then holds.
    check(set(name.c_str(), index, std::make_shared<const std::string>(value)), name);
}
void PropertyStore::set_pointer(const std::string& name, void* value, int index) {
    check(set(name.c_str(), index, value), name);
}

const char* PropertyStore::pin(std::shared_ptr<const std::string> s) {
    // Each thread keeps its last 32 pinned strings alive, so the returned pointer stays valid at
    // least until that thread pins 32 more; the caller gets a C string without owning it.
    thread_local std::array<std::shared_ptr<const std::string>, 32> ring;
    thread_local size_t next = 0;
    const char* text = s->c_str();
    ring[next] = std::move(s);
    next = (next + 1) % ring.size();
    return text;
}

} // namespace vtc::devhost
