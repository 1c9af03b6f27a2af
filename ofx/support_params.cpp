/*
 * Implements the parameter side of the support layer: descriptor classes that write property
 * values while the effect describes its parameters, and instance classes that read and write
 * values through the host's parameter suite. A table maps each supported ParamTypeEnum to its OFX
 * type string in both directions. ParamSetDescriptor::define and ParamSet::fetch each keep one
 * object per parameter name, creating it on first use and refusing a later request for that name
 * with another type. ParamSet needs setParamSetHandle before any lookup, since its lookups and
 * edit blocks pass that handle to the host. Failing host statuses surface through
 * throwSuiteStatusException.
 */
#include "ofx/support_params.h"

namespace OFX {

namespace {

// One row per supported type; both mapping functions scan it linearly, so each enum and each
// string must appear at most once, and types left out, such as eDummyParam, map to an empty
// string.
const std::pair<const char*, ParamTypeEnum> kParamTypes[] = {
    {kOfxParamTypeString, eStringParam}, {kOfxParamTypeInteger, eIntParam},
    {kOfxParamTypeDouble, eDoubleParam}, {kOfxParamTypeDouble2D, eDouble2DParam},
    {kOfxParamTypeRGBA, eRGBAParam},     {kOfxParamTypeBoolean, eBooleanParam},
    {kOfxParamTypeChoice, eChoiceParam}, {kOfxParamTypeGroup, eGroupParam},
    {kOfxParamTypePage, ePageParam},     {kOfxParamTypePushButton, ePushButtonParam},
};

// Returns the parameter suite held by Private::paramSuite; every host call below goes through it.
const OfxParameterSuiteV1& suite() {
    return Private::paramSuite();
}

} // namespace

// Unknown types give an empty string rather than throwing, so define and fetch can still build
// their error messages.
const char* mapParamTypeEnumToString(ParamTypeEnum type) {
    for (const auto& [name, value] : kParamTypes)
        if (value == type)
            return name;
    return "";
}

// Any string not in kParamTypes, including host types this layer does not wrap, comes back as
// eDummyParam.
ParamTypeEnum mapParamTypeStringToEnum(const std::string& s) {
    for (const auto& [name, value] : kParamTypes)
        if (s == name)
            return value;
    return eDummyParam;
}

// ---- Descriptors -------------------------------------------------------------------------------

ParamDescriptor::ParamDescriptor(const std::string& name, ParamTypeEnum type,
                                 OfxPropertySetHandle props)
    : name_(name), type_(type), props_(props) {}

// Uses one text for the label, the short label and the long label.
void ParamDescriptor::setLabel(const std::string& label) {
    setLabels(label, label, label);
}

void ParamDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                const std::string& longLabel) {
    props_.propSetString(kOfxPropLabel, label);
    // Short and long labels pass index 0 and a false flag explicitly, while kOfxPropLabel uses
    // PropertySet's defaults; Param::setLabels below follows the same pattern.
    props_.propSetString(kOfxPropShortLabel, shortLabel, 0, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, 0, false);
}

std::string ParamDescriptor::getLabel() const {
    return props_.propGetString(kOfxPropLabel);
}
void ParamDescriptor::setHint(const std::string& hint) {
    props_.propSetString(kOfxParamPropHint, hint);
}
std::string ParamDescriptor::getHint() const {
    return props_.propGetString(kOfxParamPropHint);
}
void ParamDescriptor::setScriptName(const std::string& name) {
    props_.propSetString(kOfxParamPropScriptName, name);
}
// Bools are stored as int properties, 1 or 0; the getters compare against 0.
void ParamDescriptor::setIsSecret(bool secret) {
    props_.propSetInt(kOfxParamPropSecret, secret);
}
bool ParamDescriptor::getIsSecret() const {
    return props_.propGetInt(kOfxParamPropSecret) != 0;
}
void ParamDescriptor::setEnabled(bool enabled) {
    props_.propSetInt(kOfxParamPropEnabled, enabled);
}
// Links by name only: the group's getName is what gets written as kOfxParamPropParent.
void ParamDescriptor::setParent(const GroupParamDescriptor& group) {
    setParent(group.getName());
}
void ParamDescriptor::setParent(const std::string& groupName) {
    props_.propSetString(kOfxParamPropParent, groupName);
}

void ValueParamDescriptor::setAnimates(bool animates) {
    props_.propSetInt(kOfxParamPropAnimates, animates);
}
void ValueParamDescriptor::setIsPersistant(bool persistent) {
    props_.propSetInt(kOfxParamPropPersistant, persistent);
}
void ValueParamDescriptor::setEvaluateOnChange(bool evaluate) {
    props_.propSetInt(kOfxParamPropEvaluateOnChange, evaluate);
}
void ValueParamDescriptor::setCanUndo(bool canUndo) {
    props_.propSetInt(kOfxParamPropCanUndo, canUndo);
}
// Only the two named enum values are checked; any other value falls through to
// kOfxParamInvalidateValueChange.
void ValueParamDescriptor::setCacheInvalidation(CacheInvalidationEnum invalidation) {
    const char* value = invalidation == eCacheInvalidateValueAll ? kOfxParamInvalidateAll
                        : invalidation == eCacheInvalidateValueChangeToEnd
                            ? kOfxParamInvalidateValueChangeToEnd
                            : kOfxParamInvalidateValueChange;
    props_.propSetString(kOfxParamPropCacheInvalidation, value);
}

void StringParamDescriptor::setDefault(const std::string& value) {
    props_.propSetString(kOfxParamPropDefault, value);
}
void StringParamDescriptor::setStringType(StringTypeEnum type) {
    // Indexed directly by StringTypeEnum, so this order must match the enum's order starting at 0,
    // single line first and rich text last.
    static const char* const kModes[] = {
        kOfxParamStringIsSingleLine, kOfxParamStringIsMultiLine,
        kOfxParamStringIsFilePath,   kOfxParamStringIsDirectoryPath,
        kOfxParamStringIsLabel,      kOfxParamStringIsRichTextFormat};
    props_.propSetString(kOfxParamPropStringMode, kModes[type]);
}
void StringParamDescriptor::setFilePathExists(bool mustExist) {
    props_.propSetInt(kOfxParamPropStringFilePathExists, mustExist);
}

void IntParamDescriptor::setDefault(int value) {
    props_.propSetInt(kOfxParamPropDefault, value);
}
void IntParamDescriptor::setRange(int min, int max) {
    props_.propSetInt(kOfxParamPropMin, min);
    props_.propSetInt(kOfxParamPropMax, max);
}
void IntParamDescriptor::setDisplayRange(int min, int max) {
    props_.propSetInt(kOfxParamPropDisplayMin, min);
    props_.propSetInt(kOfxParamPropDisplayMax, max);
}

void DoubleParamDescriptor::setDefault(double value) {
    props_.propSetDouble(kOfxParamPropDefault, value);
}
void DoubleParamDescriptor::setRange(double min, double max) {
    props_.propSetDouble(kOfxParamPropMin, min);
    props_.propSetDouble(kOfxParamPropMax, max);
}
void DoubleParamDescriptor::setDisplayRange(double min, double max) {
    props_.propSetDouble(kOfxParamPropDisplayMin, min);
    props_.propSetDouble(kOfxParamPropDisplayMax, max);
}
void DoubleParamDescriptor::setIncrement(double increment) {
    // In OFX the increment is the step of the host's editing widget and digits the number of
    // decimals it shows.
    props_.propSetDouble(kOfxParamPropIncrement, increment);
}
void DoubleParamDescriptor::setDigits(int digits) {
    props_.propSetInt(kOfxParamPropDigits, digits);
}

// Two-dimensional defaults and ranges use property index 0 for x and 1 for y.
void Double2DParamDescriptor::setDefault(double x, double y) {
    props_.propSetDouble(kOfxParamPropDefault, x, 0);
    props_.propSetDouble(kOfxParamPropDefault, y, 1);
}
// Arguments come as xmin, ymin, xmax, ymax but are stored by property: both minimums into
// kOfxParamPropMin, both maximums into kOfxParamPropMax.
void Double2DParamDescriptor::setRange(double xmin, double ymin, double xmax, double ymax) {
    props_.propSetDouble(kOfxParamPropMin, xmin, 0);
    props_.propSetDouble(kOfxParamPropMin, ymin, 1);
    props_.propSetDouble(kOfxParamPropMax, xmax, 0);
    props_.propSetDouble(kOfxParamPropMax, ymax, 1);
}
void Double2DParamDescriptor::setDisplayRange(double xmin, double ymin, double xmax, double ymax) {
    props_.propSetDouble(kOfxParamPropDisplayMin, xmin, 0);
    props_.propSetDouble(kOfxParamPropDisplayMin, ymin, 1);
    props_.propSetDouble(kOfxParamPropDisplayMax, xmax, 0);
    props_.propSetDouble(kOfxParamPropDisplayMax, ymax, 1);
}
void Double2DParamDescriptor::setIncrement(double increment) {
    props_.propSetDouble(kOfxParamPropIncrement, increment);
}
void Double2DParamDescriptor::setDigits(int digits) {
    props_.propSetInt(kOfxParamPropDigits, digits);
}

// Indices 0 to 3 hold red, green, blue and alpha.
void RGBAParamDescriptor::setDefault(double r, double g, double b, double a) {
    props_.propSetDouble(kOfxParamPropDefault, r, 0);
    props_.propSetDouble(kOfxParamPropDefault, g, 1);
    props_.propSetDouble(kOfxParamPropDefault, b, 2);
    props_.propSetDouble(kOfxParamPropDefault, a, 3);
}

void BooleanParamDescriptor::setDefault(bool value) {
    props_.propSetInt(kOfxParamPropDefault, value);
}

// The default is an option index, counted from 0 in append order.
void ChoiceParamDescriptor::setDefault(int index) {
    props_.propSetInt(kOfxParamPropDefault, index);
}

// Appends at index n, the current option count, so options keep call order and a repeated option
// is stored again. A non-empty label is not stored as an option label but added to the hint; e.g.
// appendOption("lin", "Linear") then appendOption("log", "Log") on an empty hint leaves two lines,
// lin: Linear and log: Log.
void ChoiceParamDescriptor::appendOption(const std::string& option, const std::string& label) {
    const int n = getNOptions();
    props_.propSetString(kOfxParamPropChoiceOption, option, n);
    if (label.empty())
        return;
    // Reads the existing hint with the same explicit index and flag as the short label, so a hint
    // set earlier by setHint is kept and extended.
    std::string hint = props_.propGetString(kOfxParamPropHint, 0, false);
    if (!hint.empty())
        hint += '\n';
    hint += option + ": " + label;
    props_.propSetString(kOfxParamPropHint, hint);
}

// The option count is the dimension of the option property.
int ChoiceParamDescriptor::getNOptions() const {
    return props_.propGetDimension(kOfxParamPropChoiceOption);
}

void ChoiceParamDescriptor::resetOptions() {
    props_.propReset(kOfxParamPropChoiceOption);
}

void GroupParamDescriptor::setOpen(bool open) {
    props_.propSetInt(kOfxParamPropGroupOpen, open);
}

// Appends the child's name at the next free index, so children keep the order they were added in.
void PageParamDescriptor::addChild(const ParamDescriptor& param) {
    const int n = props_.propGetDimension(kOfxParamPropPageChild);
    props_.propSetString(kOfxParamPropPageChild, param.getName(), n);
}

// Returns the cached descriptor for a name already defined with the same type without asking the
// host again; the same name with another type throws TypeRequest naming the type already defined.
template <typename T>
T* ParamSetDescriptor::define(const std::string& name, ParamTypeEnum type) {
    if (auto it = descriptors_.find(name); it != descriptors_.end()) {
        if (it->second->getType() != type)
            throw Exception::TypeRequest("parameter " + name + " is already defined as " +
                                         mapParamTypeEnumToString(it->second->getType()));
        // The cast holds because each define* wrapper pairs T with its own type, and the type
        // check above matched.
        return static_cast<T*>(it->second.get());
    }
    OfxPropertySetHandle props = nullptr;
    // If the host refuses the definition, the exception leaves before anything is cached, so a
    // later call tries the host again.
    throwSuiteStatusException(
        suite().paramDefine(paramSetHandle_, mapParamTypeEnumToString(type), name.c_str(), &props));
    // The descriptor keeps the property handle paramDefine returned; descriptors_ owns it, and
    // since map nodes do not move the returned pointer stays valid as long as this
    // ParamSetDescriptor.
    auto descriptor = std::make_unique<T>(name, type, props);
    T* result = descriptor.get();
    descriptors_.emplace(name, std::move(descriptor));
    return result;
}

StringParamDescriptor* ParamSetDescriptor::defineStringParam(const std::string& name) {
    return define<StringParamDescriptor>(name, eStringParam);
}
IntParamDescriptor* ParamSetDescriptor::defineIntParam(const std::string& name) {
    return define<IntParamDescriptor>(name, eIntParam);
}
DoubleParamDescriptor* ParamSetDescriptor::defineDoubleParam(const std::string& name) {
    return define<DoubleParamDescriptor>(name, eDoubleParam);
}
Double2DParamDescriptor* ParamSetDescriptor::defineDouble2DParam(const std::string& name) {
    return define<Double2DParamDescriptor>(name, eDouble2DParam);
}
RGBAParamDescriptor* ParamSetDescriptor::defineRGBAParam(const std::string& name) {
    return define<RGBAParamDescriptor>(name, eRGBAParam);
}
BooleanParamDescriptor* ParamSetDescriptor::defineBooleanParam(const std::string& name) {
    return define<BooleanParamDescriptor>(name, eBooleanParam);
}
ChoiceParamDescriptor* ParamSetDescriptor::defineChoiceParam(const std::string& name) {
    return define<ChoiceParamDescriptor>(name, eChoiceParam);
}
GroupParamDescriptor* ParamSetDescriptor::defineGroupParam(const std::string& name) {
    return define<GroupParamDescriptor>(name, eGroupParam);
}
PageParamDescriptor* ParamSetDescriptor::definePageParam(const std::string& name) {
    return define<PageParamDescriptor>(name, ePageParam);
}
PushButtonParamDescriptor* ParamSetDescriptor::definePushButtonParam(const std::string& name) {
    return define<PushButtonParamDescriptor>(name, ePushButtonParam);
}

// Null for names not defined through this descriptor set; the host is not asked.
ParamDescriptor* ParamSetDescriptor::getParamDescriptor(const std::string& name) const {
    const auto it = descriptors_.find(name);
    return it == descriptors_.end() ? nullptr : it->second.get();
}

// ---- Instances ---------------------------------------------------------------------------------

Param::Param(const std::string& name, ParamTypeEnum type, OfxParamHandle handle)
    : name_(name), type_(type), handle_(handle) {
    // Each parameter instance reads its property set once here; a failing host call throws out of
    // the constructor, so fetch caches no half-made Param.
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(suite().paramGetPropertySet(handle, &props));
    props_.propSetHandle(props);
}

std::string Param::getLabel() const {
    return props_.propGetString(kOfxPropLabel);
}
// Same three-label pattern as ParamDescriptor::setLabel above.
void Param::setLabel(const std::string& label) {
    setLabels(label, label, label);
}
void Param::setLabels(const std::string& label, const std::string& shortLabel,
                      const std::string& longLabel) {
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel, 0, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, 0, false);
}
std::string Param::getHint() const {
    return props_.propGetString(kOfxParamPropHint);
}
void Param::setHint(const std::string& hint) {
    props_.propSetString(kOfxParamPropHint, hint);
}
bool Param::getIsSecret() const {
    return props_.propGetInt(kOfxParamPropSecret) != 0;
}
void Param::setIsSecret(bool secret) {
    props_.propSetInt(kOfxParamPropSecret, secret);
}
bool Param::getIsEnable() const {
    return props_.propGetInt(kOfxParamPropEnabled) != 0;
}
void Param::setEnabled(bool enabled) {
    props_.propSetInt(kOfxParamPropEnabled, enabled);
}

// Key queries and deletions go straight to the host on every call; nothing is cached.
unsigned int ValueParam::getNumKeys() const {
    unsigned int n = 0;
    throwSuiteStatusException(suite().paramGetNumKeys(handle_, &n));
    return n;
}
double ValueParam::getKeyTime(unsigned int nthKey) const {
    OfxTime time = 0;
    throwSuiteStatusException(suite().paramGetKeyTime(handle_, nthKey, &time));
    return time;
}
void ValueParam::deleteKeyAtTime(double time) {
    throwSuiteStatusException(suite().paramDeleteKey(handle_, time));
}
void ValueParam::deleteAllKeys() {
    throwSuiteStatusException(suite().paramDeleteAllKeys(handle_));
}
bool ValueParam::getIsAnimating() const {
    // Read with index 0 and the false flag, like the optional label properties, rather than
    // PropertySet's defaults.
    return props_.propGetInt(kOfxParamPropIsAnimating, 0, false) != 0;
}

// A null pointer from the host becomes an empty string; the assignment copies the text into value.
void StringParam::getValue(std::string& value) const {
    const char* s = nullptr;
    throwSuiteStatusException(suite().paramGetValue(handle_, &s));
    value = s != nullptr ? s : "";
}
// The returning overloads here and below wrap the out-parameter ones, starting from a zero or
// empty value.
std::string StringParam::getValue() const {
    std::string v;
    getValue(v);
    return v;
}
void StringParam::getValueAtTime(double time, std::string& value) const {
    const char* s = nullptr;
    throwSuiteStatusException(suite().paramGetValueAtTime(handle_, time, &s));
    value = s != nullptr ? s : "";
}
std::string StringParam::getValueAtTime(double time) const {
    std::string v;
    getValueAtTime(time, v);
    return v;
}
// Passes the string's buffer through c_str, which stays valid for the duration of the call.
void StringParam::setValue(const std::string& value) {
    throwSuiteStatusException(suite().paramSetValue(handle_, value.c_str()));
}
void StringParam::setValueAtTime(double time, const std::string& value) {
    throwSuiteStatusException(suite().paramSetValueAtTime(handle_, time, value.c_str()));
}
// Reads the default from the property set, not the suite, so it is the described default rather
// than the current value.
std::string StringParam::getDefault() const {
    return props_.propGetString(kOfxParamPropDefault);
}

void IntParam::getValue(int& value) const {
    throwSuiteStatusException(suite().paramGetValue(handle_, &value));
}
int IntParam::getValue() const {
    int v = 0;
    getValue(v);
    return v;
}
void IntParam::getValueAtTime(double time, int& value) const {
    throwSuiteStatusException(suite().paramGetValueAtTime(handle_, time, &value));
}
int IntParam::getValueAtTime(double time) const {
    int v = 0;
    getValueAtTime(time, v);
    return v;
}
void IntParam::setValue(int value) {
    throwSuiteStatusException(suite().paramSetValue(handle_, value));
}
void IntParam::setValueAtTime(double time, int value) {
    throwSuiteStatusException(suite().paramSetValueAtTime(handle_, time, value));
}
int IntParam::getDefault() const {
    return props_.propGetInt(kOfxParamPropDefault);
}
// Reads the instance's own copies of min and max from its property set, not through the suite.
void IntParam::getRange(int& min, int& max) const {
    min = props_.propGetInt(kOfxParamPropMin);
    max = props_.propGetInt(kOfxParamPropMax);
}
void IntParam::getDisplayRange(int& min, int& max) const {
    min = props_.propGetInt(kOfxParamPropDisplayMin);
    max = props_.propGetInt(kOfxParamPropDisplayMax);
}

void DoubleParam::getValue(double& value) const {
    throwSuiteStatusException(suite().paramGetValue(handle_, &value));
}
double DoubleParam::getValue() const {
    double v = 0;
    getValue(v);
    return v;
}
void DoubleParam::getValueAtTime(double time, double& value) const {
    throwSuiteStatusException(suite().paramGetValueAtTime(handle_, time, &value));
}
double DoubleParam::getValueAtTime(double time) const {
    double v = 0;
    getValueAtTime(time, v);
    return v;
}
void DoubleParam::setValue(double value) {
    throwSuiteStatusException(suite().paramSetValue(handle_, value));
}
void DoubleParam::setValueAtTime(double time, double value) {
    throwSuiteStatusException(suite().paramSetValueAtTime(handle_, time, value));
}
double DoubleParam::getDefault() const {
    return props_.propGetDouble(kOfxParamPropDefault);
}
void DoubleParam::getRange(double& min, double& max) const {
    min = props_.propGetDouble(kOfxParamPropMin);
    max = props_.propGetDouble(kOfxParamPropMax);
}
void DoubleParam::getDisplayRange(double& min, double& max) const {
    min = props_.propGetDouble(kOfxParamPropDisplayMin);
    max = props_.propGetDouble(kOfxParamPropDisplayMax);
}

void Double2DParam::getValue(double& x, double& y) const {
    throwSuiteStatusException(suite().paramGetValue(handle_, &x, &y));
}
// x and y are read together in one host call into the zeroed point.
OfxPointD Double2DParam::getValue() const {
    OfxPointD p{};
    getValue(p.x, p.y);
    return p;
}
void Double2DParam::getValueAtTime(double time, double& x, double& y) const {
    throwSuiteStatusException(suite().paramGetValueAtTime(handle_, time, &x, &y));
}
OfxPointD Double2DParam::getValueAtTime(double time) const {
    OfxPointD p{};
    getValueAtTime(time, p.x, p.y);
    return p;
}
void Double2DParam::setValue(double x, double y) {
    throwSuiteStatusException(suite().paramSetValue(handle_, x, y));
}
void Double2DParam::setValueAtTime(double time, double x, double y) {
    throwSuiteStatusException(suite().paramSetValueAtTime(handle_, time, x, y));
}
OfxPointD Double2DParam::getDefault() const {
    // Reads index 0 as x and index 1 as y, matching Double2DParamDescriptor::setDefault.
    return {props_.propGetDouble(kOfxParamPropDefault, 0),
            props_.propGetDouble(kOfxParamPropDefault, 1)};
}

void RGBAParam::getValue(double& r, double& g, double& b, double& a) const {
    throwSuiteStatusException(suite().paramGetValue(handle_, &r, &g, &b, &a));
}
OfxRGBAColourD RGBAParam::getValue() const {
    OfxRGBAColourD c{};
    getValue(c.r, c.g, c.b, c.a);
    return c;
}
void RGBAParam::getValueAtTime(double time, double& r, double& g, double& b, double& a) const {
    throwSuiteStatusException(suite().paramGetValueAtTime(handle_, time, &r, &g, &b, &a));
}
OfxRGBAColourD RGBAParam::getValueAtTime(double time) const {
    OfxRGBAColourD c{};
    getValueAtTime(time, c.r, c.g, c.b, c.a);
    return c;
}
void RGBAParam::setValue(double r, double g, double b, double a) {
    throwSuiteStatusException(suite().paramSetValue(handle_, r, g, b, a));
}
void RGBAParam::setValueAtTime(double time, double r, double g, double b, double a) {
    throwSuiteStatusException(suite().paramSetValueAtTime(handle_, time, r, g, b, a));
}
OfxRGBAColourD RGBAParam::getDefault() const {
    return {props_.propGetDouble(kOfxParamPropDefault, 0),
            props_.propGetDouble(kOfxParamPropDefault, 1),
            props_.propGetDouble(kOfxParamPropDefault, 2),
            props_.propGetDouble(kOfxParamPropDefault, 3)};
}

// The host writes booleans as int, so an int is passed rather than a bool, whose size may differ;
// any nonzero value, say 2, reads as true.
void BooleanParam::getValue(bool& value) const {
    int v = 0;
    throwSuiteStatusException(suite().paramGetValue(handle_, &v));
    value = v != 0;
}
bool BooleanParam::getValue() const {
    bool v = false;
    getValue(v);
    return v;
}
void BooleanParam::getValueAtTime(double time, bool& value) const {
    int v = 0;
    throwSuiteStatusException(suite().paramGetValueAtTime(handle_, time, &v));
    value = v != 0;
}
bool BooleanParam::getValueAtTime(double time) const {
    bool v = false;
    getValueAtTime(time, v);
    return v;
}
void BooleanParam::setValue(bool value) {
    // The explicit int matches what getValue reads back, 1 for true and 0 for false.
    throwSuiteStatusException(suite().paramSetValue(handle_, static_cast<int>(value)));
}
void BooleanParam::setValueAtTime(double time, bool value) {
    throwSuiteStatusException(suite().paramSetValueAtTime(handle_, time, static_cast<int>(value)));
}
bool BooleanParam::getDefault() const {
    return props_.propGetInt(kOfxParamPropDefault) != 0;
}

// The value is the option index, 0 for the first option appended.
void ChoiceParam::getValue(int& value) const {
    throwSuiteStatusException(suite().paramGetValue(handle_, &value));
}
int ChoiceParam::getValue() const {
    int v = 0;
    getValue(v);
    return v;
}
void ChoiceParam::getValueAtTime(double time, int& value) const {
    throwSuiteStatusException(suite().paramGetValueAtTime(handle_, time, &value));
}
int ChoiceParam::getValueAtTime(double time) const {
    int v = 0;
    getValueAtTime(time, v);
    return v;
}
void ChoiceParam::setValue(int value) {
    throwSuiteStatusException(suite().paramSetValue(handle_, value));
}
void ChoiceParam::setValueAtTime(double time, int value) {
    throwSuiteStatusException(suite().paramSetValueAtTime(handle_, time, value));
}
int ChoiceParam::getDefault() const {
    return props_.propGetInt(kOfxParamPropDefault);
}
// Counts the options from this instance's properties, as the descriptor's getNOptions does.
int ChoiceParam::getNOptions() const {
    return props_.propGetDimension(kOfxParamPropChoiceOption);
}
// Reads the option text at index from the instance's own property set.
void ChoiceParam::getOption(int index, std::string& option) const {
    option = props_.propGetString(kOfxParamPropChoiceOption, index);
}

bool GroupParam::getIsOpen() const {
    return props_.propGetInt(kOfxParamPropGroupOpen) != 0;
}

// Stores the handle first, then fetches the set's property set; must run before paramExists,
// getParamType, fetch or the edit-block calls, which all use paramSetHandle_.
void ParamSet::setParamSetHandle(OfxParamSetHandle handle) {
    paramSetHandle_ = handle;
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(suite().paramSetGetPropertySet(handle, &props));
    paramSetProps_.propSetHandle(props);
}

// Probes with a null property pointer; any status other than kOfxStatOK reads as absent rather
// than throwing.
bool ParamSet::paramExists(const std::string& name) const {
    OfxParamHandle param = nullptr;
    return suite().paramGetHandle(paramSetHandle_, name.c_str(), &param, nullptr) == kOfxStatOK;
}

// Unlike paramExists, this throws when the host has no such name; a known name whose type is
// outside kParamTypes gives eDummyParam.
ParamTypeEnum ParamSet::getParamType(const std::string& name) const {
    OfxParamHandle param = nullptr;
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(
        suite().paramGetHandle(paramSetHandle_, name.c_str(), &param, &props));
    return mapParamTypeStringToEnum(PropertySet(props).propGetString(kOfxParamPropType));
}

template <typename T>
T* ParamSet::fetch(const std::string& name, ParamTypeEnum type) {
    // The lock covers the lookup, the host call and the insertion, so concurrent fetches of one
    // name create only one object.
    std::lock_guard lock(mutex_);
    if (auto it = params_.find(name); it != params_.end()) {
        // A cached parameter of another type throws TypeRequest with the requested type in the
        // message.
        if (it->second->getType() != type)
            throw Exception::TypeRequest("parameter " + name + " is not of type " +
                                         mapParamTypeEnumToString(type));
        return static_cast<T*>(it->second.get());
    }
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(
        suite().paramGetHandle(paramSetHandle_, name.c_str(), &handle, &props));
    // On a miss the host's own type string decides; a mismatch throws with both strings and caches
    // nothing, so a later fetch with the right type still works.
    const std::string actual = PropertySet(props).propGetString(kOfxParamPropType);
    if (actual != mapParamTypeEnumToString(type))
        throw Exception::TypeRequest("parameter " + name + " is of type " + actual + ", not " +
                                     mapParamTypeEnumToString(type));
    // params_ owns the object; the returned pointer stays valid until the set is destroyed, since
    // map nodes do not move.
    auto param = std::make_unique<T>(name, type, handle);
    T* result = param.get();
    params_.emplace(name, std::move(param));
    return result;
}

StringParam* ParamSet::fetchStringParam(const std::string& name) {
    return fetch<StringParam>(name, eStringParam);
}
IntParam* ParamSet::fetchIntParam(const std::string& name) {
    return fetch<IntParam>(name, eIntParam);
}
DoubleParam* ParamSet::fetchDoubleParam(const std::string& name) {
    return fetch<DoubleParam>(name, eDoubleParam);
}
Double2DParam* ParamSet::fetchDouble2DParam(const std::string& name) {
    return fetch<Double2DParam>(name, eDouble2DParam);
}
RGBAParam* ParamSet::fetchRGBAParam(const std::string& name) {
    return fetch<RGBAParam>(name, eRGBAParam);
}
BooleanParam* ParamSet::fetchBooleanParam(const std::string& name) {
    return fetch<BooleanParam>(name, eBooleanParam);
}
ChoiceParam* ParamSet::fetchChoiceParam(const std::string& name) {
    return fetch<ChoiceParam>(name, eChoiceParam);
}
GroupParam* ParamSet::fetchGroupParam(const std::string& name) {
    return fetch<GroupParam>(name, eGroupParam);
}
PageParam* ParamSet::fetchPageParam(const std::string& name) {
    return fetch<PageParam>(name, ePageParam);
}
PushButtonParam* ParamSet::fetchPushButtonParam(const std::string& name) {
    return fetch<PushButtonParam>(name, ePushButtonParam);
}

// Opens a named edit block that endEditBlock closes; in OFX the host may group the changes between
// them, for example as one undo step.
void ParamSet::beginEditBlock(const std::string& name) {
    throwSuiteStatusException(suite().paramEditBegin(paramSetHandle_, name.c_str()));
}

// Closes the block opened by the last beginEditBlock; the two calls should pair one to one.
void ParamSet::endEditBlock() {
    throwSuiteStatusException(suite().paramEditEnd(paramSetHandle_));
}

} // namespace OFX
