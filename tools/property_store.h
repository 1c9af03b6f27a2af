#pragma once

// The development host's property sets: typed, multi-dimensional values under the names the
// OpenFX standard gives them, answering get and set with the standard's statuses (unknown
// property, bad index, wrong type, bad handle). A set is safe to use from several threads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ofx/ofx_api.h"

namespace vtc::devhost {

enum class PropType { Int, Double, String, Pointer };

using PropValue = std::variant<int, double, std::shared_ptr<const std::string>, void*>;

class PropertyStore {
public:
    PropertyStore();
    PropertyStore(const PropertyStore& other);
    PropertyStore& operator=(const PropertyStore&) = delete;
    ~PropertyStore();

    // Declares a property with its default values. A variable property may grow by setting the
    // index one past its end, and may be empty.
    void define_int(const std::string& name, std::vector<int> defaults, bool variable = false);
    void define_double(const std::string& name, std::vector<double> defaults,
                       bool variable = false);
    void define_string(const std::string& name, std::vector<std::string> defaults,
                       bool variable = false);
    void define_pointer(const std::string& name, void* value = nullptr);

    // Copies every property of other that this set does not have yet, with its current values.
    void merge_from(const PropertyStore& other);

    bool has(const std::string& name) const;

    // Makes set and set_n of the property answer kOfxStatErrValue (a host refusing a write),
    // or accept writes again.
    void refuse_writes(const std::string& name, bool refuse);

    // The C handle, and the set behind a handle (null when it is not one of ours).
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropertyStore* from(OfxPropertySetHandle handle) noexcept;

    // Typed access with OpenFX statuses.
    OfxStatus set(const char* name, int index, PropValue value);
    OfxStatus get(const char* name, int index, PropType type, PropValue& value) const;
    OfxStatus set_n(const char* name, PropType type, std::vector<PropValue> values);
    OfxStatus dimension(const char* name, int& count) const;
    OfxStatus reset(const char* name);

    // Host-side conveniences: they throw std::runtime_error naming the property on failure.
    int get_int(const std::string& name, int index = 0) const;
    double get_double(const std::string& name, int index = 0) const;
    std::string get_string(const std::string& name, int index = 0) const;
    void* get_pointer(const std::string& name, int index = 0) const;
    std::vector<std::string> get_strings(const std::string& name) const;
    int get_dimension(const std::string& name) const;
    void set_int(const std::string& name, int value, int index = 0);
    void set_double(const std::string& name, double value, int index = 0);
    void set_string(const std::string& name, const std::string& value, int index = 0);
    void set_pointer(const std::string& name, void* value, int index = 0);

    // Keeps a returned string alive on the calling thread until a few more are returned, so a
    // pointer handed to a plug-in survives a concurrent set of the same property.
    static const char* pin(std::shared_ptr<const std::string> s);

private:
    struct Property {
        PropType type;
        bool variable;
        std::vector<PropValue> values;
        std::vector<PropValue> defaults;
    };

    static constexpr uint32_t kMagic = 0x70726f70;
    uint32_t magic_ = kMagic;
    mutable std::mutex mutex_;
    std::map<std::string, Property, std::less<>> props_;
    std::set<std::string, std::less<>> refused_;
};

} // namespace vtc::devhost
