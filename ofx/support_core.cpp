#include "ofx/support_core.h"

#include <cstring>
#include <mutex>
#include <new>
#include <optional>

namespace OFX {

namespace Private {

OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gPropSuite = nullptr;
const OfxImageEffectSuiteV1* gEffectSuite = nullptr;
const OfxParameterSuiteV1* gParamSuite = nullptr;
const OfxMultiThreadSuiteV1* gThreadSuite = nullptr;
const OfxMessageSuiteV1* gMessageSuiteV1 = nullptr;
const OfxMessageSuiteV2* gMessageSuiteV2 = nullptr;
const OfxMemorySuiteV1* gMemorySuite = nullptr;

namespace {

std::mutex gLoadMutex;
int gLoadCount = 0;
std::optional<ImageEffectHostDescription> gHostDescription;

ImageEffectHostDescription readHostDescription(const PropertySet& host) {
    ImageEffectHostDescription d;
    d.hostName = host.propGetString(kOfxPropName);
    d.hostLabel = host.propGetString(kOfxPropLabel, 0, false);
    const int versions = host.propGetDimension(kOfxPropVersion, false);
    if (versions > 0)
        d.versionMajor = host.propGetInt(kOfxPropVersion, 0, false);
    if (versions > 1)
        d.versionMinor = host.propGetInt(kOfxPropVersion, 1, false);
    if (versions > 2)
        d.versionMicro = host.propGetInt(kOfxPropVersion, 2, false);
    d.versionLabel = host.propGetString(kOfxPropVersionLabel, 0, false);
    d.hostIsBackground = host.propGetInt(kOfxImageEffectHostPropIsBackground, 0, false) != 0;
    d.supportsOverlays = host.propGetInt(kOfxImageEffectPropSupportsOverlays, 0, false) != 0;
    d.supportsMultiResolution =
        host.propGetInt(kOfxImageEffectPropSupportsMultiResolution, 0, false) != 0;
    d.supportsTiles = host.propGetInt(kOfxImageEffectPropSupportsTiles, 0, false) != 0;
    d.temporalClipAccess = host.propGetInt(kOfxImageEffectPropTemporalClipAccess, 0, false) != 0;
    d.supportsMultipleClipDepths =
        host.propGetInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0, false) != 0;
    d.supportsMultipleClipPARs =
        host.propGetInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0, false) != 0;
    d.supportsSetableFrameRate =
        host.propGetInt(kOfxImageEffectPropSetableFrameRate, 0, false) != 0;
    d.supportsSetableFielding = host.propGetInt(kOfxImageEffectPropSetableFielding, 0, false) != 0;
    d.supportsStringAnimation =
        host.propGetInt(kOfxParamHostPropSupportsStringAnimation, 0, false) != 0;
    d.supportsCustomInteract =
        host.propGetInt(kOfxParamHostPropSupportsCustomInteract, 0, false) != 0;
    d.supportsChoiceAnimation =
        host.propGetInt(kOfxParamHostPropSupportsChoiceAnimation, 0, false) != 0;
    d.supportsBooleanAnimation =
        host.propGetInt(kOfxParamHostPropSupportsBooleanAnimation, 0, false) != 0;
    d.supportsCustomAnimation =
        host.propGetInt(kOfxParamHostPropSupportsCustomAnimation, 0, false) != 0;
    d.maxParameters = host.propGetInt(kOfxParamHostPropMaxParameters, 0, false);
    d.maxPages = host.propGetInt(kOfxParamHostPropMaxPages, 0, false);
    d.pageRowCount = host.propGetInt(kOfxParamHostPropPageRowColumnCount, 0, false);
    d.pageColumnCount = host.propGetInt(kOfxParamHostPropPageRowColumnCount, 1, false);
    for (const auto& s : host.propGetStrings(kOfxImageEffectPropSupportedComponents, false))
        d.supportedComponents.push_back(mapPixelComponentStringToEnum(s));
    for (const auto& s : host.propGetStrings(kOfxImageEffectPropSupportedContexts, false))
        d.supportedContexts.push_back(mapContextStringToEnum(s));
    for (const auto& s : host.propGetStrings(kOfxImageEffectPropSupportedPixelDepths, false))
        d.supportedPixelDepths.push_back(mapBitDepthStringToEnum(s));
    return d;
}

template <typename T>
const T* fetchTyped(const char* name, int version, bool optional) {
    return static_cast<const T*>(fetchSuite(name, version, optional));
}

} // namespace

void setHost(OfxHost* host) {
    std::lock_guard lock(gLoadMutex);
    gHost = host;
}

void loadAction() {
    std::lock_guard lock(gLoadMutex);
    gPropSuite = fetchTyped<OfxPropertySuiteV1>(kOfxPropertySuite, 1, false);
    gEffectSuite = fetchTyped<OfxImageEffectSuiteV1>(kOfxImageEffectSuite, 1, false);
    gParamSuite = fetchTyped<OfxParameterSuiteV1>(kOfxParameterSuite, 1, false);
    gThreadSuite = fetchTyped<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1, true);
    gMessageSuiteV1 = fetchTyped<OfxMessageSuiteV1>(kOfxMessageSuite, 1, true);
    gMessageSuiteV2 = fetchTyped<OfxMessageSuiteV2>(kOfxMessageSuite, 2, true);
    gMemorySuite = fetchTyped<OfxMemorySuiteV1>(kOfxMemorySuite, 1, true);

    gHostDescription.reset();
    const PropertySet host(gHost->host);
    if (host.propSetHandle() != nullptr && host.propGetDimension(kOfxPropName, false) > 0)
        gHostDescription = readHostDescription(host);
    ++gLoadCount;
}

void unloadAction() {
    std::lock_guard lock(gLoadMutex);
    if (gLoadCount > 0 && --gLoadCount == 0) {
        gHostDescription.reset();
        gThreadSuite = nullptr;
        gMessageSuiteV1 = nullptr;
        gMessageSuiteV2 = nullptr;
        gMemorySuite = nullptr;
    }
}

const OfxPropertySuiteV1& propSuite() {
    if (gPropSuite == nullptr)
        throwHostMissingSuiteException(kOfxPropertySuite);
    return *gPropSuite;
}

const OfxImageEffectSuiteV1& effectSuite() {
    if (gEffectSuite == nullptr)
        throwHostMissingSuiteException(kOfxImageEffectSuite);
    return *gEffectSuite;
}

const OfxParameterSuiteV1& paramSuite() {
    if (gParamSuite == nullptr)
        throwHostMissingSuiteException(kOfxParameterSuite);
    return *gParamSuite;
}

} // namespace Private

namespace Exception {

Suite::Suite(OfxStatus status, std::string message)
    : status_(status), message_(std::move(message)) {
    if (message_.empty())
        message_ = "OpenFX status " + std::to_string(status);
}

} // namespace Exception

void throwSuiteStatusException(OfxStatus status) {
    switch (status) {
    case kOfxStatOK:
    case kOfxStatReplyDefault:
    case kOfxStatReplyYes:
    case kOfxStatReplyNo:
        return;
    case kOfxStatErrMemory:
        throw std::bad_alloc();
    default:
        throw Exception::Suite(status);
    }
}

void throwHostMissingSuiteException(const std::string& name) {
    throw Exception::HostInadequate("the host does not offer the suite " + name);
}

namespace {

void checkProperty(OfxStatus status, const char* name, bool throwOnFailure) {
    if (status == kOfxStatOK || !throwOnFailure)
        return;
    if (status == kOfxStatErrUnknown)
        throw Exception::PropertyUnknownToHost(name);
    if (status == kOfxStatErrMemory)
        throw std::bad_alloc();
    throw Exception::PropertyValueIllegalToHost(status, name);
}

} // namespace

void PropertySet::propSetPointer(const char* name, void* value, int index,
                                 bool throwOnFailure) const {
    checkProperty(Private::propSuite().propSetPointer(handle_, name, index, value), name,
                  throwOnFailure);
}

void PropertySet::propSetString(const char* name, const std::string& value, int index,
                                bool throwOnFailure) const {
    checkProperty(Private::propSuite().propSetString(handle_, name, index, value.c_str()), name,
                  throwOnFailure);
}

void PropertySet::propSetDouble(const char* name, double value, int index,
                                bool throwOnFailure) const {
    checkProperty(Private::propSuite().propSetDouble(handle_, name, index, value), name,
                  throwOnFailure);
}

void PropertySet::propSetInt(const char* name, int value, int index, bool throwOnFailure) const {
    checkProperty(Private::propSuite().propSetInt(handle_, name, index, value), name,
                  throwOnFailure);
}

void* PropertySet::propGetPointer(const char* name, int index, bool throwOnFailure) const {
    void* value = nullptr;
    const OfxStatus status = Private::propSuite().propGetPointer(handle_, name, index, &value);
    checkProperty(status, name, throwOnFailure);
    return status == kOfxStatOK ? value : nullptr;
}

std::string PropertySet::propGetString(const char* name, int index, bool throwOnFailure) const {
    char* value = nullptr;
    const OfxStatus status = Private::propSuite().propGetString(handle_, name, index, &value);
    checkProperty(status, name, throwOnFailure);
    return status == kOfxStatOK && value != nullptr ? std::string(value) : std::string();
}

double PropertySet::propGetDouble(const char* name, int index, bool throwOnFailure) const {
    double value = 0;
    const OfxStatus status = Private::propSuite().propGetDouble(handle_, name, index, &value);
    checkProperty(status, name, throwOnFailure);
    return status == kOfxStatOK ? value : 0.0;
}

int PropertySet::propGetInt(const char* name, int index, bool throwOnFailure) const {
    int value = 0;
    const OfxStatus status = Private::propSuite().propGetInt(handle_, name, index, &value);
    checkProperty(status, name, throwOnFailure);
    return status == kOfxStatOK ? value : 0;
}

int PropertySet::propGetDimension(const char* name, bool throwOnFailure) const {
    int count = 0;
    const OfxStatus status = Private::propSuite().propGetDimension(handle_, name, &count);
    checkProperty(status, name, throwOnFailure);
    return status == kOfxStatOK ? count : 0;
}

void PropertySet::propReset(const char* name, bool throwOnFailure) const {
    checkProperty(Private::propSuite().propReset(handle_, name), name, throwOnFailure);
}

std::vector<std::string> PropertySet::propGetStrings(const char* name, bool throwOnFailure) const {
    std::vector<std::string> values;
    const int n = propGetDimension(name, throwOnFailure);
    for (int i = 0; i < n; ++i)
        values.push_back(propGetString(name, i, throwOnFailure));
    return values;
}

const ImageEffectHostDescription* getImageEffectHostDescription() {
    std::lock_guard lock(Private::gLoadMutex);
    return Private::gHostDescription ? &*Private::gHostDescription : nullptr;
}

void* fetchSuite(const char* suiteName, int suiteVersion, bool optional) {
    const void* suite = nullptr;
    if (Private::gHost != nullptr && Private::gHost->fetchSuite != nullptr)
        suite = Private::gHost->fetchSuite(Private::gHost->host, suiteName, suiteVersion);
    if (suite == nullptr && !optional)
        throwHostMissingSuiteException(std::string(suiteName) + " version " +
                                       std::to_string(suiteVersion));
    return const_cast<void*>(suite);
}

namespace {

template <typename E, size_t N>
E fromString(const std::string& s, const std::pair<const char*, E> (&table)[N], E fallback) {
    for (const auto& [name, value] : table)
        if (s == name)
            return value;
    return fallback;
}

template <typename E, size_t N>
const char* toString(E e, const std::pair<const char*, E> (&table)[N]) {
    for (const auto& [name, value] : table)
        if (e == value)
            return name;
    return table[0].first;
}

const std::pair<const char*, ContextEnum> kContexts[] = {
    {"", eContextNone},
    {kOfxImageEffectContextGenerator, eContextGenerator},
    {kOfxImageEffectContextFilter, eContextFilter},
    {kOfxImageEffectContextTransition, eContextTransition},
    {kOfxImageEffectContextPaint, eContextPaint},
    {kOfxImageEffectContextGeneral, eContextGeneral},
    {kOfxImageEffectContextRetimer, eContextRetimer},
};

const std::pair<const char*, BitDepthEnum> kDepths[] = {
    {kOfxBitDepthNone, eBitDepthNone},    {kOfxBitDepthByte, eBitDepthUByte},
    {kOfxBitDepthShort, eBitDepthUShort}, {kOfxBitDepthHalf, eBitDepthHalf},
    {kOfxBitDepthFloat, eBitDepthFloat},
};

const std::pair<const char*, PixelComponentEnum> kComponents[] = {
    {kOfxImageComponentNone, ePixelComponentNone},
    {kOfxImageComponentRGBA, ePixelComponentRGBA},
    {kOfxImageComponentRGB, ePixelComponentRGB},
    {kOfxImageComponentAlpha, ePixelComponentAlpha},
};

const std::pair<const char*, PreMultiplicationEnum> kPremultiplications[] = {
    {kOfxImageOpaque, eImageOpaque},
    {kOfxImagePreMultiplied, eImagePreMultiplied},
    {kOfxImageUnPreMultiplied, eImageUnPreMultiplied},
};

const std::pair<const char*, FieldEnum> kFields[] = {
    {kOfxImageFieldNone, eFieldNone},
    {kOfxImageFieldBoth, eFieldBoth},
    {kOfxImageFieldLower, eFieldLower},
    {kOfxImageFieldUpper, eFieldUpper},
};

const std::pair<const char*, Message::MessageTypeEnum> kMessageTypes[] = {
    {kOfxMessageFatal, Message::eMessageFatal},
    {kOfxMessageError, Message::eMessageError},
    {kOfxMessageWarning, Message::eMessageWarning},
    {kOfxMessageMessage, Message::eMessageMessage},
    {kOfxMessageLog, Message::eMessageLog},
    {kOfxMessageQuestion, Message::eMessageQuestion},
};

} // namespace

ContextEnum mapContextStringToEnum(const std::string& s) {
    return fromString(s, kContexts, eContextNone);
}
const char* mapContextEnumToString(ContextEnum context) {
    return toString(context, kContexts);
}
BitDepthEnum mapBitDepthStringToEnum(const std::string& s) {
    return fromString(s, kDepths, eBitDepthCustom);
}
const char* mapBitDepthEnumToString(BitDepthEnum depth) {
    return toString(depth, kDepths);
}
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& s) {
    return fromString(s, kComponents, ePixelComponentCustom);
}
const char* mapPixelComponentEnumToString(PixelComponentEnum components) {
    return toString(components, kComponents);
}
PreMultiplicationEnum mapPreMultiplicationStringToEnum(const std::string& s) {
    return fromString(s, kPremultiplications, eImageOpaque);
}
const char* mapPreMultiplicationEnumToString(PreMultiplicationEnum premultiplication) {
    return toString(premultiplication, kPremultiplications);
}
FieldEnum mapFieldStringToEnum(const std::string& s) {
    return fromString(s, kFields, eFieldNone);
}
const char* mapMessageTypeEnumToString(Message::MessageTypeEnum type) {
    return toString(type, kMessageTypes);
}

} // namespace OFX
