#pragma once

// The core of our OpenFX Support library: enums, the exceptions that carry OpenFX statuses, typed
// access to host property sets, the host's suites and its description.
//
// Failures of host calls are thrown (OFX::Exception::Suite with the host's status,
// std::bad_alloc for kOfxStatErrMemory); the action dispatcher is the one place that turns them
// back into a status, so no exception ever crosses into the host.

#include <stdexcept>
#include <string>
#include <vector>

#include "ofx/ofx_api.h"
#include "ofx/ofx_names.h"

namespace OFX {

using RenderScale = OfxPointD;

enum ContextEnum {
    eContextNone,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer,
};

enum BitDepthEnum {
    eBitDepthNone,
    eBitDepthUByte,
    eBitDepthUShort,
    eBitDepthHalf,
    eBitDepthFloat,
    eBitDepthCustom,
};

enum PixelComponentEnum {
    ePixelComponentNone,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom,
};

enum PreMultiplicationEnum {
    eImageOpaque,
    eImagePreMultiplied,
    eImageUnPreMultiplied,
};

enum FieldEnum {
    eFieldNone,
    eFieldBoth,
    eFieldLower,
    eFieldUpper,
};

enum RenderSafetyEnum {
    eRenderUnsafe,
    eRenderInstanceSafe,
    eRenderFullySafe,
};

enum InstanceChangeReason {
    eChangeUserEdit,
    eChangePluginEdit,
    eChangeTime,
};

namespace Message {
enum MessageTypeEnum {
    eMessageFatal,
    eMessageError,
    eMessageWarning,
    eMessageMessage,
    eMessageLog,
    eMessageQuestion,
};
enum MessageReplyEnum {
    eMessageReplyOK,
    eMessageReplyYes,
    eMessageReplyNo,
    eMessageReplyFailed,
};
} // namespace Message

namespace Exception {

// A host call answered a failure status; the dispatcher returns that status to the host.
class Suite : public std::exception {
public:
    explicit Suite(OfxStatus status, std::string message = {});
    OfxStatus status() const noexcept { return status_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    OfxStatus status_;
    std::string message_;
};

// The host lacks a suite or feature the plug-in cannot work without.
class HostInadequate : public std::runtime_error {
public:
    explicit HostInadequate(const std::string& what) : std::runtime_error(what) {}
};

// A parameter or clip was asked for with a type it does not have.
class TypeRequest : public std::runtime_error {
public:
    explicit TypeRequest(const std::string& what) : std::runtime_error(what) {}
};

// The host does not know a property the plug-in read or wrote.
class PropertyUnknownToHost : public Suite {
public:
    explicit PropertyUnknownToHost(const std::string& name)
        : Suite(kOfxStatErrUnknown, "unknown property " + name) {}
};

// The host refused a property value, index or type.
class PropertyValueIllegalToHost : public Suite {
public:
    PropertyValueIllegalToHost(OfxStatus status, const std::string& name)
        : Suite(status, "illegal access to property " + name) {}
};

} // namespace Exception

// Throws for any status that is neither kOfxStatOK nor kOfxStatReplyDefault:
// std::bad_alloc for kOfxStatErrMemory, Exception::Suite otherwise.
void throwSuiteStatusException(OfxStatus status);

// Throws Exception::HostInadequate naming the missing suite.
[[noreturn]] void throwHostMissingSuiteException(const std::string& name);

// Typed, indexed access to one host property set. Every call throws on failure unless
// throwOnFailure is false, in which case a failed get answers a zero value.
class PropertySet {
public:
    PropertySet() = default;
    explicit PropertySet(OfxPropertySetHandle handle) : handle_(handle) {}

    OfxPropertySetHandle propSetHandle() const noexcept { return handle_; }
    void propSetHandle(OfxPropertySetHandle handle) noexcept { handle_ = handle; }

    void propSetPointer(const char* name, void* value, int index = 0,
                        bool throwOnFailure = true) const;
    void propSetString(const char* name, const std::string& value, int index = 0,
                       bool throwOnFailure = true) const;
    void propSetDouble(const char* name, double value, int index = 0,
                       bool throwOnFailure = true) const;
    void propSetInt(const char* name, int value, int index = 0, bool throwOnFailure = true) const;

    void* propGetPointer(const char* name, int index = 0, bool throwOnFailure = true) const;
    std::string propGetString(const char* name, int index = 0, bool throwOnFailure = true) const;
    double propGetDouble(const char* name, int index = 0, bool throwOnFailure = true) const;
    int propGetInt(const char* name, int index = 0, bool throwOnFailure = true) const;

    int propGetDimension(const char* name, bool throwOnFailure = true) const;
    void propReset(const char* name, bool throwOnFailure = true) const;

    // Every value of a multi-dimensional string property, in order.
    std::vector<std::string> propGetStrings(const char* name, bool throwOnFailure = true) const;

private:
    OfxPropertySetHandle handle_ = nullptr;
};

// What the host told about itself, read from its property set at the load action.
struct ImageEffectHostDescription {
    std::string hostName;
    std::string hostLabel;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionMicro = 0;
    std::string versionLabel;
    bool hostIsBackground = false;
    bool supportsOverlays = false;
    bool supportsMultiResolution = false;
    bool supportsTiles = false;
    bool temporalClipAccess = false;
    bool supportsMultipleClipDepths = false;
    bool supportsMultipleClipPARs = false;
    bool supportsSetableFrameRate = false;
    bool supportsSetableFielding = false;
    bool supportsStringAnimation = false;
    bool supportsCustomInteract = false;
    bool supportsChoiceAnimation = false;
    bool supportsBooleanAnimation = false;
    bool supportsCustomAnimation = false;
    int maxParameters = -1;
    int maxPages = 0;
    int pageRowCount = 0;
    int pageColumnCount = 0;
    std::vector<PixelComponentEnum> supportedComponents;
    std::vector<ContextEnum> supportedContexts;
    std::vector<BitDepthEnum> supportedPixelDepths;
};

// The host description, or null when the host gave none (no host, or a host property set
// without a name).
const ImageEffectHostDescription* getImageEffectHostDescription();

// A suite of the host; throws Exception::HostInadequate when the host does not offer it, unless
// optional is true, in which case it answers null.
void* fetchSuite(const char* suiteName, int suiteVersion, bool optional = false);

// String <-> enum conversions of the standard's values.
ContextEnum mapContextStringToEnum(const std::string& s);
const char* mapContextEnumToString(ContextEnum context);
BitDepthEnum mapBitDepthStringToEnum(const std::string& s);
const char* mapBitDepthEnumToString(BitDepthEnum depth);
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& s);
const char* mapPixelComponentEnumToString(PixelComponentEnum components);
PreMultiplicationEnum mapPreMultiplicationStringToEnum(const std::string& s);
const char* mapPreMultiplicationEnumToString(PreMultiplicationEnum premultiplication);
FieldEnum mapFieldStringToEnum(const std::string& s);
const char* mapMessageTypeEnumToString(Message::MessageTypeEnum type);

namespace Private {

// The host and its suites, set by setHost and the first load action.
extern OfxHost* gHost;
extern const OfxPropertySuiteV1* gPropSuite;
extern const OfxImageEffectSuiteV1* gEffectSuite;
extern const OfxParameterSuiteV1* gParamSuite;
extern const OfxMultiThreadSuiteV1* gThreadSuite;
extern const OfxMessageSuiteV1* gMessageSuiteV1;
extern const OfxMessageSuiteV2* gMessageSuiteV2;
extern const OfxMemorySuiteV1* gMemorySuite;

// Stores the host (the plug-ins' setHost entry).
void setHost(OfxHost* host);

// Fetches the suites and reads the host description; throws Exception::HostInadequate when a
// required suite is missing.
void loadAction();

// Drops the suites at the last unload.
void unloadAction();

// The required suites, or an Exception::HostInadequate when the host has not given them yet.
const OfxPropertySuiteV1& propSuite();
const OfxImageEffectSuiteV1& effectSuite();
const OfxParameterSuiteV1& paramSuite();

} // namespace Private

} // namespace OFX
