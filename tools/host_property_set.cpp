/*
 * Keeps named, typed property values behind one mutex; each entry holds its defaults, its current
 * values and whether its count may grow. A handle given to a plugin is the object's own address,
 * and from accepts one only while magic_ still matches, which the destructor clears. The
 * status-returning set, get, set_n, dimension and reset serve C callers, while the get_ and set_
 * helpers wrap them and throw std::runtime_error on any status but kOfxStatOK. Strings are held as
 * shared const strings, and pin lends out their text for a bounded time.
 */
#include "tools/host_property_set.h"

#include <array>
#include <stdexcept>

namespace vtc {

namespace {

// Maps the variant index to a type, relying on HostPropValue's order int, double, string, pointer;
// any further index is reported as Pointer.
HostPropType type_of(const HostPropValue& v) {
    switch (v.index()) {
    case 0:
        return HostPropType::Int;
    case 1:
        return HostPropType::Double;
    case 2:
        return HostPropType::String;
    default:
        return HostPropType::Pointer;
    }
}

// Turns a failed status into an exception naming the property and the status number.
void check(OfxStatus status, const std::string& name) {
    if (status != kOfxStatOK)
        throw std::runtime_error("property " + name + ": status " + std::to_string(status));
}

} // namespace

HostPropertySet::HostPropertySet() = default;

// Only the entries are copied, with the source locked during the copy; the new object gets its own
// mutex.
HostPropertySet::HostPropertySet(const HostPropertySet& other) {
    std::lock_guard lock(other.mutex_);
    props_ = other.props_;
}

// Zeroing magic_ makes from stop matching this object's address once it is destroyed.
HostPropertySet::~HostPropertySet() {
    magic_ = 0;
}

// A null handle, or one whose magic_ does not match kMagic, gives nullptr.
HostPropertySet* HostPropertySet::from(OfxPropertySetHandle handle) noexcept {
    auto* store = reinterpret_cast<HostPropertySet*>(handle);
    return store != nullptr && store->magic_ == kMagic ? store : nullptr;
}

// Replaces any entry of that name outright, defaults and values together, and current values start
// equal to the defaults; variable lets set append past the end later.
void HostPropertySet::define_int(const std::string& name, std::vector<int> defaults,
                                 bool variable) {
    Property p{HostPropType::Int, variable, {}, {}};
    for (int v : defaults)
        p.defaults.emplace_back(v);
    p.values = p.defaults;
    std::lock_guard lock(mutex_);
    props_[name] = std::move(p);
}

void HostPropertySet::define_double(const std::string& name, std::vector<double> defaults,
                                    bool variable) {
    Property p{HostPropType::Double, variable, {}, {}};
    for (double v : defaults)
        p.defaults.emplace_back(v);
    p.values = p.defaults;
    std::lock_guard lock(mutex_);
    props_[name] = std::move(p);
}

void HostPropertySet::define_string(const std::string& name, std::vector<std::string> defaults,
                                    bool variable) {
    Property p{HostPropType::String, variable, {}, {}};
    for (auto& v : defaults)
        p.defaults.emplace_back(std::make_shared<const std::string>(std::move(v)));
    p.values = p.defaults;
    std::lock_guard lock(mutex_);
    props_[name] = std::move(p);
}

// A pointer property always has exactly one entry and cannot grow.
void HostPropertySet::define_pointer(const std::string& name, void* value) {
    Property p{HostPropType::Pointer, false, {HostPropValue(value)}, {HostPropValue(value)}};
    std::lock_guard lock(mutex_);
    props_[name] = std::move(p);
}

// Merging into itself returns early, since std::scoped_lock must not be handed the same mutex
// twice. try_emplace keeps any entry already present, so names defined here win over the other
// set.
void HostPropertySet::merge_from(const HostPropertySet& other) {
    if (&other == this)
        return;
    std::scoped_lock lock(mutex_, other.mutex_);
    for (const auto& [name, prop] : other.props_)
        props_.try_emplace(name, prop);
}

bool HostPropertySet::has(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return props_.count(name) != 0;
}

// Checks run in order: unknown name, type mismatch, negative index. An index inside the list
// replaces that entry, and a variable property may grow by exactly one: with two values, index 2
// appends while index 3 gives kOfxStatErrBadIndex.
OfxStatus HostPropertySet::set(const char* name, int index, HostPropValue value) {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    Property& p = it->second;
    if (type_of(value) != p.type)
        return kOfxStatErrValue;
    if (index < 0)
        return kOfxStatErrBadIndex;
    const auto i = static_cast<size_t>(index);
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

// The type must match exactly, so reading an int property as a double gives kOfxStatErrValue
// rather than a converted value.
OfxStatus HostPropertySet::get(const char* name, int index, HostPropType type,
                               HostPropValue& value) const {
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
    value = p.values[static_cast<size_t>(index)];
    return kOfxStatOK;
}

// A variable property takes the whole new list, even an empty one. A fixed one overwrites only the
// leading entries: with four values, two new ones change entries 0 and 1 and keep 2 and 3, and
// five new ones give kOfxStatErrBadIndex.
OfxStatus HostPropertySet::set_n(const char* name, HostPropType type,
                                 std::vector<HostPropValue> values) {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    Property& p = it->second;
    if (p.type != type)
        return kOfxStatErrValue;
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

// Counts the current values, not the defaults, so a variable property reports what the plugin has
// set.
OfxStatus HostPropertySet::dimension(const char* name, int& count) const {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    count = static_cast<int>(it->second.values.size());
    return kOfxStatOK;
}

OfxStatus HostPropertySet::reset(const char* name) {
    if (name == nullptr)
        return kOfxStatErrUnknown;
    std::lock_guard lock(mutex_);
    const auto it = props_.find(std::string_view(name));
    if (it == props_.end())
        return kOfxStatErrUnknown;
    // Gives back the defaults, which also restores a variable property's original length.
    it->second.values = it->second.defaults;
    return kOfxStatOK;
}

// The typed getters throw std::runtime_error through check when the name is unknown, the type
// differs or the index is out of range.
int HostPropertySet::get_int(const std::string& name, int index) const {
    HostPropValue v;
    check(get(name.c_str(), index, HostPropType::Int, v), name);
    return std::get<int>(v);
}

double HostPropertySet::get_double(const std::string& name, int index) const {
    HostPropValue v;
    check(get(name.c_str(), index, HostPropType::Double, v), name);
    return std::get<double>(v);
}

std::string HostPropertySet::get_string(const std::string& name, int index) const {
    HostPropValue v;
    check(get(name.c_str(), index, HostPropType::String, v), name);
    return *std::get<std::shared_ptr<const std::string>>(v);
}

void* HostPropertySet::get_pointer(const std::string& name, int index) const {
    HostPropValue v;
    check(get(name.c_str(), index, HostPropType::Pointer, v), name);
    return std::get<void*>(v);
}

// Reads every current entry of a string property, in index order.
std::vector<std::string> HostPropertySet::get_strings(const std::string& name) const {
    std::vector<std::string> out;
    const int n = get_dimension(name);
    for (int i = 0; i < n; ++i)
        out.push_back(get_string(name, i));
    return out;
}

int HostPropertySet::get_dimension(const std::string& name) const {
    int n = 0;
    check(dimension(name.c_str(), n), name);
    return n;
}

void HostPropertySet::set_int(const std::string& name, int value, int index) {
    check(set(name.c_str(), index, value), name);
}
void HostPropertySet::set_double(const std::string& name, double value, int index) {
    check(set(name.c_str(), index, value), name);
}
void HostPropertySet::set_string(const std::string& name, const std::string& value, int index) {
    check(set(name.c_str(), index, std::make_shared<const std::string>(value)), name);
}
void HostPropertySet::set_pointer(const std::string& name, void* value, int index) {
    check(set(name.c_str(), index, value), name);
}

// Each thread keeps the last 32 pinned strings alive in a ring, so the returned text stays valid
// at least until 32 further pins on the same thread; the 33rd pin replaces the first slot's
// reference.
const char* HostPropertySet::pin(std::shared_ptr<const std::string> s) {
    thread_local std::array<std::shared_ptr<const std::string>, 32> ring;
    thread_local size_t next = 0;
    const char* text = s->c_str();
    ring[next] = std::move(s);
    next = (next + 1) % ring.size();
    return text;
}

} // namespace vtc
