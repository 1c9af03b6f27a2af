#pragma once

// Parameter descriptors (describe-in-context) and parameter instances (effect instances) of the
// ten kinds our effects use: page, group, push button, string, boolean, integer, double,
// 2D double, choice and RGBA.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx/support_core.h"

namespace OFX {

enum ParamTypeEnum {
    eDummyParam,
    eStringParam,
    eIntParam,
    eDoubleParam,
    eDouble2DParam,
    eRGBAParam,
    eBooleanParam,
    eChoiceParam,
    eGroupParam,
    ePageParam,
    ePushButtonParam,
};

enum StringTypeEnum {
    eStringTypeSingleLine,
    eStringTypeMultiLine,
    eStringTypeFilePath,
    eStringTypeDirectoryPath,
    eStringTypeLabel,
    eStringTypeRichTextFormat,
};

enum CacheInvalidationEnum {
    eCacheInvalidateValueChange,
    eCacheInvalidateValueChangeToEnd,
    eCacheInvalidateValueAll,
};

const char* mapParamTypeEnumToString(ParamTypeEnum type);
ParamTypeEnum mapParamTypeStringToEnum(const std::string& s);

class GroupParamDescriptor;

// ---- Descriptors -------------------------------------------------------------------------------

class ParamDescriptor {
public:
    ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props);
    virtual ~ParamDescriptor() = default;
    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;

    const std::string& getName() const noexcept { return name_; }
    ParamTypeEnum getType() const noexcept { return type_; }
    PropertySet& getPropertySet() noexcept { return props_; }
    const PropertySet& getPropertySet() const noexcept { return props_; }

    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel,
                   const std::string& longLabel);
    std::string getLabel() const;
    void setHint(const std::string& hint);
    std::string getHint() const;
    void setScriptName(const std::string& name);
    void setIsSecret(bool secret);
    bool getIsSecret() const;
    void setEnabled(bool enabled);
    void setParent(const GroupParamDescriptor& group);
    void setParent(const std::string& groupName);

protected:
    std::string name_;
    ParamTypeEnum type_;
    PropertySet props_;
};

class ValueParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setAnimates(bool animates);
    void setIsPersistant(bool persistent);
    void setEvaluateOnChange(bool evaluate);
    void setCanUndo(bool canUndo);
    void setCacheInvalidation(CacheInvalidationEnum invalidation);
};

class StringParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(const std::string& value);
    void setStringType(StringTypeEnum type);
    void setFilePathExists(bool mustExist);
};

class IntParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(int value);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
};

class DoubleParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(double value);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
    void setIncrement(double increment);
    void setDigits(int digits);
};

class Double2DParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(double x, double y);
    void setRange(double xmin, double ymin, double xmax, double ymax);
    void setDisplayRange(double xmin, double ymin, double xmax, double ymax);
    void setIncrement(double increment);
    void setDigits(int digits);
};

class RGBAParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(double r, double g, double b, double a);
};

class BooleanParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(bool value);
};

class ChoiceParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(int index);
    // Appends an option; a non-empty label becomes a line "option: label" of the hint.
    void appendOption(const std::string& option, const std::string& label = {});
    int getNOptions() const;
    void resetOptions();
};

class GroupParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setOpen(bool open);
};

class PageParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void addChild(const ParamDescriptor& param);
};

class PushButtonParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
};

// The parameter-set side of an effect descriptor: defines parameters and finds them again.
class ParamSetDescriptor {
public:
    ParamSetDescriptor() = default;
    virtual ~ParamSetDescriptor() = default;
    ParamSetDescriptor(const ParamSetDescriptor&) = delete;
    ParamSetDescriptor& operator=(const ParamSetDescriptor&) = delete;

    StringParamDescriptor* defineStringParam(const std::string& name);
    IntParamDescriptor* defineIntParam(const std::string& name);
    DoubleParamDescriptor* defineDoubleParam(const std::string& name);
    Double2DParamDescriptor* defineDouble2DParam(const std::string& name);
    RGBAParamDescriptor* defineRGBAParam(const std::string& name);
    BooleanParamDescriptor* defineBooleanParam(const std::string& name);
    ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
    GroupParamDescriptor* defineGroupParam(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);
    PushButtonParamDescriptor* definePushButtonParam(const std::string& name);

    // A descriptor defined earlier in this describe call, or null.
    ParamDescriptor* getParamDescriptor(const std::string& name) const;

protected:
    void setParamSetHandle(OfxParamSetHandle handle) noexcept { paramSetHandle_ = handle; }

private:
    template <typename T>
    T* define(const std::string& name, ParamTypeEnum type);

    OfxParamSetHandle paramSetHandle_ = nullptr;
    std::map<std::string, std::unique_ptr<ParamDescriptor>> descriptors_;
};

// ---- Instances ---------------------------------------------------------------------------------

class Param {
public:
    Param(const std::string& name, ParamTypeEnum type, OfxParamHandle handle);
    virtual ~Param() = default;
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    const std::string& getName() const noexcept { return name_; }
    ParamTypeEnum getType() const noexcept { return type_; }
    OfxParamHandle getHandle() const noexcept { return handle_; }
    PropertySet& getPropertySet() noexcept { return props_; }
    const PropertySet& getPropertySet() const noexcept { return props_; }

    std::string getLabel() const;
    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel,
                   const std::string& longLabel);
    std::string getHint() const;
    void setHint(const std::string& hint);
    bool getIsSecret() const;
    void setIsSecret(bool secret);
    bool getIsEnable() const;
    void setEnabled(bool enabled);

protected:
    std::string name_;
    ParamTypeEnum type_;
    OfxParamHandle handle_;
    PropertySet props_;
};

class ValueParam : public Param {
public:
    using Param::Param;
    unsigned int getNumKeys() const;
    double getKeyTime(unsigned int nthKey) const;
    void deleteKeyAtTime(double time);
    void deleteAllKeys();
    bool getIsAnimating() const;
};

class StringParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(std::string& value) const;
    std::string getValue() const;
    void getValueAtTime(double time, std::string& value) const;
    std::string getValueAtTime(double time) const;
    void setValue(const std::string& value);
    void setValueAtTime(double time, const std::string& value);
    std::string getDefault() const;
};

class IntParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(int& value) const;
    int getValue() const;
    void getValueAtTime(double time, int& value) const;
    int getValueAtTime(double time) const;
    void setValue(int value);
    void setValueAtTime(double time, int value);
    int getDefault() const;
    void getRange(int& min, int& max) const;
    void getDisplayRange(int& min, int& max) const;
};

class DoubleParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& value) const;
    double getValue() const;
    void getValueAtTime(double time, double& value) const;
    double getValueAtTime(double time) const;
    void setValue(double value);
    void setValueAtTime(double time, double value);
    double getDefault() const;
    void getRange(double& min, double& max) const;
    void getDisplayRange(double& min, double& max) const;
};

class Double2DParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& x, double& y) const;
    OfxPointD getValue() const;
    void getValueAtTime(double time, double& x, double& y) const;
    OfxPointD getValueAtTime(double time) const;
    void setValue(double x, double y);
    void setValueAtTime(double time, double x, double y);
    OfxPointD getDefault() const;
};

class RGBAParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(double& r, double& g, double& b, double& a) const;
    OfxRGBAColourD getValue() const;
    void getValueAtTime(double time, double& r, double& g, double& b, double& a) const;
    OfxRGBAColourD getValueAtTime(double time) const;
    void setValue(double r, double g, double b, double a);
    void setValueAtTime(double time, double r, double g, double b, double a);
    OfxRGBAColourD getDefault() const;
};

class BooleanParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(bool& value) const;
    bool getValue() const;
    void getValueAtTime(double time, bool& value) const;
    bool getValueAtTime(double time) const;
    void setValue(bool value);
    void setValueAtTime(double time, bool value);
    bool getDefault() const;
};

class ChoiceParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(int& value) const;
    int getValue() const;
    void getValueAtTime(double time, int& value) const;
    int getValueAtTime(double time) const;
    void setValue(int value);
    void setValueAtTime(double time, int value);
    int getDefault() const;
    int getNOptions() const;
    void getOption(int index, std::string& option) const;
};

class GroupParam : public Param {
public:
    using Param::Param;
    bool getIsOpen() const;
};

class PageParam : public Param {
public:
    using Param::Param;
};

class PushButtonParam : public Param {
public:
    using Param::Param;
};

// The parameters of one effect instance, fetched by name and cached, so a name is looked up in
// the host once. A missing parameter or one of another kind throws.
class ParamSet {
public:
    ParamSet() = default;
    virtual ~ParamSet() = default;
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    bool paramExists(const std::string& name) const;
    ParamTypeEnum getParamType(const std::string& name) const;

    StringParam* fetchStringParam(const std::string& name);
    IntParam* fetchIntParam(const std::string& name);
    DoubleParam* fetchDoubleParam(const std::string& name);
    Double2DParam* fetchDouble2DParam(const std::string& name);
    RGBAParam* fetchRGBAParam(const std::string& name);
    BooleanParam* fetchBooleanParam(const std::string& name);
    ChoiceParam* fetchChoiceParam(const std::string& name);
    GroupParam* fetchGroupParam(const std::string& name);
    PageParam* fetchPageParam(const std::string& name);
    PushButtonParam* fetchPushButtonParam(const std::string& name);

    // Groups the following plug-in edits into one undo step of the host.
    void beginEditBlock(const std::string& name);
    void endEditBlock();

    // The parameter set's own properties ("OfxPropParamSetNeedsSyncing" among them).
    PropertySet& getParamSetProps() noexcept { return paramSetProps_; }
    const PropertySet& getParamSetProps() const noexcept { return paramSetProps_; }
    OfxParamSetHandle getParamSetHandle() const noexcept { return paramSetHandle_; }

protected:
    void setParamSetHandle(OfxParamSetHandle handle);

private:
    template <typename T>
    T* fetch(const std::string& name, ParamTypeEnum type);

    OfxParamSetHandle paramSetHandle_ = nullptr;
    PropertySet paramSetProps_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Param>> params_;
};

} // namespace OFX
