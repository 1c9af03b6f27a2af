/*
 * Wraps the host's image-effect suite for plug-in code: descriptors that define clips and
 * advertise capabilities, images and clips read during actions, a setter for clip preferences, and
 * the base class of effect instances. Descriptors and instances take their property and parameter
 * sets from the effect handle when constructed, then read and write host properties through
 * PropertySet. Clips are created once per name and cached in a map owned by the descriptor or
 * effect, so repeated lookups give the same pointer. A fetched Image holds a host image reference
 * that its destructor releases. Failing host statuses become exceptions through
 * throwSuiteStatusException, and the instance's virtual action handlers default to doing nothing.
 */
#include "ofx/support_effect.h"

#include <cstdint>

namespace OFX {

namespace {

// Shorthand for the effect suite; throws Exception::HostInadequate when the host has not given it,
// so no call below needs its own null check.
const OfxImageEffectSuiteV1& suite() {
    return Private::effectSuite();
}

// Reads the four values in OfxRectI field order (x1, y1, x2, y2); each read throws, so a rectangle
// with fewer than four values fails instead of yielding a partial one.
OfxRectI readRectI(const PropertySet& props, const char* name) {
    return {props.propGetInt(name, 0), props.propGetInt(name, 1), props.propGetInt(name, 2),
            props.propGetInt(name, 3)};
}

// Maps the host's answer to a message onto a reply. Error statuses throw; kOfxStatReplyDefault is
// not thrown by throwSuiteStatusException, so it falls through and answers eMessageReplyFailed.
Message::MessageReplyEnum replyOf(OfxStatus status) {
    switch (status) {
    case kOfxStatOK:
        return Message::eMessageReplyOK;
    case kOfxStatReplyYes:
        return Message::eMessageReplyYes;
    case kOfxStatReplyNo:
        return Message::eMessageReplyNo;
    case kOfxStatFailed:
        return Message::eMessageReplyFailed;
    default:
        throwSuiteStatusException(status);
        return Message::eMessageReplyFailed;
    }
}

} // namespace

// ---- Descriptors -------------------------------------------------------------------------------

ClipDescriptor::ClipDescriptor(const std::string& name, OfxPropertySetHandle props)
    : name_(name), props_(props) {}

// Descriptor flags are set without failing on a host that does not know one: such a host simply
// lacks the feature, and the effect must still load there.
void ClipDescriptor::addSupportedComponent(PixelComponentEnum components) {
    // The current dimension is the index just past the last value, so each call appends: after
    // RGBA and Alpha the dimension is 2 and the next component goes to index 2. Unlike the flags
    // below, this write throws on a host that refuses it.
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedComponents);
    props_.propSetString(kOfxImageEffectPropSupportedComponents,
                         mapPixelComponentEnumToString(components), n);
}
void ClipDescriptor::setSupportsTiles(bool supports) {
    // Passing false as throwOnFailure means a host that does not know this flag leaves it unset
    // instead of failing the description.
    props_.propSetInt(kOfxImageEffectPropSupportsTiles, supports, 0, false);
}
void ClipDescriptor::setTemporalClipAccess(bool temporal) {
    props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, temporal, 0, false);
}
void ClipDescriptor::setOptional(bool optional) {
    props_.propSetInt(kOfxImageClipPropOptional, optional, 0, false);
}
void ClipDescriptor::setIsMask(bool mask) {
    props_.propSetInt(kOfxImageClipPropIsMask, mask, 0, false);
}

// Fetches the property set before the parameter set; a failure at either step throws, so a
// descriptor never exists without both handles.
ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle) : handle_(handle) {
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(suite().getPropertySet(handle, &props));
    props_.propSetHandle(props);
    OfxParamSetHandle params = nullptr;
    throwSuiteStatusException(suite().getParamSet(handle, &params));
    setParamSetHandle(params);
}

// Uses the one label for all three, so hosts that show only the short or long form still see it.
void ImageEffectDescriptor::setLabel(const std::string& label) {
    setLabels(label, label, label);
}
void ImageEffectDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                      const std::string& longLabel) {
    // Only the main label must be accepted; the short and long labels are written without
    // throwing, since a host may not know them.
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel, 0, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, 0, false);
}
void ImageEffectDescriptor::setPluginGrouping(const std::string& grouping) {
    props_.propSetString(kOfxImageEffectPluginPropGrouping, grouping);
}
void ImageEffectDescriptor::setPluginDescription(const std::string& description) {
    props_.propSetString(kOfxPropPluginDescription, description, 0, false);
}
void ImageEffectDescriptor::addSupportedContext(ContextEnum context) {
    // Appends at index n, as in addSupportedComponent, so contexts are listed in the order they
    // were added.
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedContexts);
    props_.propSetString(kOfxImageEffectPropSupportedContexts, mapContextEnumToString(context), n);
}
void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum depth) {
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedPixelDepths);
    props_.propSetString(kOfxImageEffectPropSupportedPixelDepths, mapBitDepthEnumToString(depth),
                         n);
}
void ImageEffectDescriptor::setSingleInstance(bool single) {
    props_.propSetInt(kOfxImageEffectPluginPropSingleInstance, single, 0, false);
}
void ImageEffectDescriptor::setHostFrameThreading(bool hostThreading) {
    props_.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, hostThreading, 0, false);
}
void ImageEffectDescriptor::setSupportsMultiResolution(bool supports) {
    props_.propSetInt(kOfxImageEffectPropSupportsMultiResolution, supports, 0, false);
}
void ImageEffectDescriptor::setSupportsTiles(bool supports) {
    props_.propSetInt(kOfxImageEffectPropSupportsTiles, supports, 0, false);
}
void ImageEffectDescriptor::setTemporalClipAccess(bool temporal) {
    props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, temporal, 0, false);
}
void ImageEffectDescriptor::setRenderTwiceAlways(bool twice) {
    props_.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, twice, 0, false);
}
void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool supports) {
    props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, supports, 0, false);
}
void ImageEffectDescriptor::setSupportsMultipleClipDepths(bool supports) {
    props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, supports, 0, false);
}
void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum safety) {
    // Any value other than fully or instance safe, including a value outside the enum, is written
    // as unsafe.
    const char* value = safety == eRenderFullySafe      ? kOfxImageEffectRenderFullySafe
                        : safety == eRenderInstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                                        : kOfxImageEffectRenderUnsafe;
    props_.propSetString(kOfxImageEffectPluginRenderThreadSafety, value, 0, false);
}

// Defining the same name twice returns the first descriptor without asking the host again; the
// descriptor is owned by clips_ and lives as long as this object.
ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name) {
    if (auto it = clips_.find(name); it != clips_.end())
        return it->second.get();
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(suite().clipDefine(handle_, name.c_str(), &props));
    auto clip = std::make_unique<ClipDescriptor>(name, props);
    ClipDescriptor* result = clip.get();
    clips_.emplace(name, std::move(clip));
    return result;
}

// ---- Images and clips --------------------------------------------------------------------------

Image::Image(OfxPropertySetHandle props) : props_(props) {
    // Pointer, row bytes, bounds, components and depth are required: each read throws, so an Image
    // never exists without them.
    data_ = props_.propGetPointer(kOfxImagePropData);
    rowBytes_ = props_.propGetInt(kOfxImagePropRowBytes);
    // Bounds are the pixels actually held in memory; getPixelAddress measures every offset from
    // their lower-left corner.
    bounds_ = readRectI(props_, kOfxImagePropBounds);
    // Falls back to the bounds when the host does not give a four-value region of definition.
    rod_ = props_.propGetDimension(kOfxImagePropRegionOfDefinition, false) == 4
               ? readRectI(props_, kOfxImagePropRegionOfDefinition)
               : bounds_;
    components_ =
        mapPixelComponentStringToEnum(props_.propGetString(kOfxImageEffectPropComponents));
    depth_ = mapBitDepthStringToEnum(props_.propGetString(kOfxImageEffectPropPixelDepth));
    // The host's value as it is, even 0 or negative: the effect decides what it can draw. Only
    // a host that leaves the property out gets the standard's default of 1.
    if (props_.propGetDimension(kOfxImagePropPixelAspectRatio, false) > 0)
        pixelAspectRatio_ = props_.propGetDouble(kOfxImagePropPixelAspectRatio, 0, false);
    // Taken only when the host gives both axes; otherwise renderScale_ keeps its initial value.
    if (props_.propGetDimension(kOfxImageEffectPropRenderScale, false) == 2)
        renderScale_ = {props_.propGetDouble(kOfxImageEffectPropRenderScale, 0),
                        props_.propGetDouble(kOfxImageEffectPropRenderScale, 1)};
    // Field and premultiplication are read without throwing, so an image still builds on a host
    // that omits them.
    field_ = mapFieldStringToEnum(props_.propGetString(kOfxImagePropField, 0, false));
    premultiplication_ = mapPreMultiplicationStringToEnum(
        props_.propGetString(kOfxImageEffectPropPreMultiplication, 0, false));
}

// Releases the host's reference to the image, but only while the effect suite is still loaded;
// after unload the reference is not given back to the host.
Image::~Image() {
    if (Private::gEffectSuite != nullptr)
        Private::gEffectSuite->clipReleaseImage(props_.propSetHandle());
}

std::string Image::getUniqueIdentifier() const {
    // Read without throwing, so a host lacking the property yields an empty identifier instead of
    // an exception.
    return props_.propGetString(kOfxImagePropUniqueIdentifier, 0, false);
}

// Answers null for a pixel outside the bounds, a missing buffer, or custom components or depth
// whose size is not known here.
void* Image::getPixelAddress(int x, int y) const noexcept {
    if (data_ == nullptr || x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2)
        return nullptr;
    int64_t componentCount = components_ == ePixelComponentRGBA    ? 4
                             : components_ == ePixelComponentRGB   ? 3
                             : components_ == ePixelComponentAlpha ? 1
                                                                   : 0;
    int64_t componentBytes = depth_ == eBitDepthUByte    ? 1
                             : depth_ == eBitDepthUShort ? 2
                             : depth_ == eBitDepthHalf   ? 2
                             : depth_ == eBitDepthFloat  ? 4
                                                         : 0;
    if (componentCount == 0 || componentBytes == 0)
        return nullptr;
    // Rows use the host's row bytes, which may include padding or be negative; columns use the
    // pixel size. Example: bounds starting at (10,20), rowBytes 4096, RGBA float (16 bytes per
    // pixel); pixel (12,21) lies at 1*4096 + 2*16 = 4128 bytes. The 64-bit products keep large
    // images from overflowing int.
    const int64_t offset = static_cast<int64_t>(y - bounds_.y1) * rowBytes_ +
                           static_cast<int64_t>(x - bounds_.x1) * componentCount * componentBytes;
    return static_cast<unsigned char*>(data_) + offset;
}

Clip::Clip(const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props)
    : name_(name), handle_(handle), props_(props) {}

// These clip getters throw when the host lacks the property, unlike the optional reads in Image.
PixelComponentEnum Clip::getPixelComponents() const {
    return mapPixelComponentStringToEnum(props_.propGetString(kOfxImageEffectPropComponents));
}
BitDepthEnum Clip::getPixelDepth() const {
    return mapBitDepthStringToEnum(props_.propGetString(kOfxImageEffectPropPixelDepth));
}
PreMultiplicationEnum Clip::getPreMultiplication() const {
    return mapPreMultiplicationStringToEnum(
        props_.propGetString(kOfxImageEffectPropPreMultiplication));
}
double Clip::getPixelAspectRatio() const {
    return props_.propGetDouble(kOfxImagePropPixelAspectRatio);
}
double Clip::getFrameRate() const {
    return props_.propGetDouble(kOfxImageEffectPropFrameRate);
}
bool Clip::isConnected() const {
    return props_.propGetInt(kOfxImageClipPropConnected) != 0;
}

// Asks the host for the clip's region at the given time; the zero-initialised rectangle is only
// returned when the call succeeds, since failure throws.
OfxRectD Clip::getRegionOfDefinition(double time) const {
    OfxRectD rod{};
    throwSuiteStatusException(suite().clipGetRegionOfDefinition(handle_, time, &rod));
    return rod;
}

Image* Clip::fetchImage(double time) const {
    return fetch(time, nullptr);
}
Image* Clip::fetchImage(double time, const OfxRectD& region) const {
    return fetch(time, &region);
}

// A null region asks for the whole image. kOfxStatFailed answers null instead of throwing, as does
// a successful call that gives no image; every other failing status throws. The caller owns the
// returned Image, and deleting it releases the host's image.
Image* Clip::fetch(double time, const OfxRectD* region) const {
    OfxPropertySetHandle image = nullptr;
    const OfxStatus status = suite().clipGetImage(handle_, time, region, &image);
    if (status == kOfxStatFailed)
        return nullptr;
    throwSuiteStatusException(status);
    if (image == nullptr)
        return nullptr;
    // If building the Image throws (for example on a missing required property), the host image is
    // released here, since no Image exists yet to release it.
    try {
        return new Image(image);
    } catch (...) {
        suite().clipReleaseImage(image);
        throw;
    }
}

// ---- Clip preferences --------------------------------------------------------------------------

void ClipPreferencesSetter::setClipComponents(const Clip& clip, PixelComponentEnum components) {
    // The output property name is the prefix followed by the clip's name, one property per clip;
    // the write throws when the host refuses it.
    outArgs_.propSetString((kOfxImageClipPropComponentsPrefix + clip.getName()).c_str(),
                           mapPixelComponentEnumToString(components));
    // Records that at least one preference was set; each setter below does the same.
    set_ = true;
}
void ClipPreferencesSetter::setClipBitDepth(const Clip& clip, BitDepthEnum depth) {
    outArgs_.propSetString((kOfxImageClipPropDepthPrefix + clip.getName()).c_str(),
                           mapBitDepthEnumToString(depth));
    set_ = true;
}
void ClipPreferencesSetter::setPixelAspectRatio(const Clip& clip, double par) {
    outArgs_.propSetDouble((kOfxImageClipPropParPrefix + clip.getName()).c_str(), par);
    set_ = true;
}
void ClipPreferencesSetter::setOutputFrameRate(double rate) {
    outArgs_.propSetDouble(kOfxImageEffectPropFrameRate, rate);
    set_ = true;
}
void ClipPreferencesSetter::setOutputPremultiplication(PreMultiplicationEnum premultiplication) {
    outArgs_.propSetString(kOfxImageEffectPropPreMultiplication,
                           mapPreMultiplicationEnumToString(premultiplication));
    set_ = true;
}
void ClipPreferencesSetter::setOutputFrameVarying(bool varying) {
    outArgs_.propSetInt(kOfxImageEffectFrameVarying, varying);
    set_ = true;
}
void ClipPreferencesSetter::setOutputHasContinuousSamples(bool continuous) {
    outArgs_.propSetInt(kOfxImageClipPropContinuousSamples, continuous);
    set_ = true;
}

// ---- Effect instances --------------------------------------------------------------------------

ImageEffect::ImageEffect(OfxImageEffectHandle handle) : handle_(handle) {
    // Same order as the descriptor: property set, then parameter set, each throwing on failure.
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(suite().getPropertySet(handle, &props));
    props_.propSetHandle(props);
    OfxParamSetHandle params = nullptr;
    throwSuiteStatusException(suite().getParamSet(handle, &params));
    setParamSetHandle(params);
    // Read without throwing, so a host that omits the context still yields an instance.
    context_ = mapContextStringToEnum(props_.propGetString(kOfxImageEffectPropContext, 0, false));
    // Stores this object in the host's instance data so it can be found again from the effect's
    // property set; the destructor clears it.
    props_.propSetPointer(kOfxPropInstanceData, this);
}

ImageEffect::~ImageEffect() {
    // Calls the suite directly and ignores its status, so the destructor never throws; skipped
    // when the property suite has been dropped.
    if (Private::gPropSuite != nullptr)
        Private::gPropSuite->propSetPointer(props_.propSetHandle(), kOfxPropInstanceData, 0,
                                            nullptr);
}

Clip* ImageEffect::fetchClip(const std::string& name) {
    // The mutex serialises lookups and insertions, so concurrent calls for one name create a
    // single Clip. Cached clips stay valid for the effect's lifetime.
    std::lock_guard lock(clipMutex_);
    if (auto it = clips_.find(name); it != clips_.end())
        return it->second.get();
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(suite().clipGetHandle(handle_, name.c_str(), &clip, &props));
    auto result = std::make_unique<Clip>(name, clip, props);
    Clip* raw = result.get();
    clips_.emplace(name, std::move(result));
    return raw;
}

bool ImageEffect::abort() const {
    // Any nonzero answer from the host counts as a request to stop.
    return suite().abort(handle_) != 0;
}

OfxPointD ImageEffect::getProjectSize() const {
    // Two-value properties are read one index at a time; a host missing either value throws.
    return {props_.propGetDouble(kOfxImageEffectPropProjectSize, 0),
            props_.propGetDouble(kOfxImageEffectPropProjectSize, 1)};
}
OfxPointD ImageEffect::getProjectOffset() const {
    return {props_.propGetDouble(kOfxImageEffectPropProjectOffset, 0),
            props_.propGetDouble(kOfxImageEffectPropProjectOffset, 1)};
}
OfxPointD ImageEffect::getProjectExtent() const {
    return {props_.propGetDouble(kOfxImageEffectPropProjectExtent, 0),
            props_.propGetDouble(kOfxImageEffectPropProjectExtent, 1)};
}
double ImageEffect::getProjectPixelAspectRatio() const {
    return props_.propGetDouble(kOfxImageEffectPropProjectPixelAspectRatio);
}
double ImageEffect::getEffectDuration() const {
    return props_.propGetDouble(kOfxImageEffectInstancePropEffectDuration);
}
double ImageEffect::getFrameRate() const {
    return props_.propGetDouble(kOfxImageEffectPropFrameRate);
}
bool ImageEffect::isInteractive() const {
    return props_.propGetInt(kOfxPropIsInteractive) != 0;
}

Message::MessageReplyEnum ImageEffect::sendMessage(Message::MessageTypeEnum type,
                                                   const std::string& id,
                                                   const std::string& message) {
    // A host without the message suite raises kOfxStatErrMissingHostFeature instead of a null
    // call.
    if (Private::gMessageSuiteV1 == nullptr)
        throw Exception::Suite(kOfxStatErrMissingHostFeature, "no message suite");
    // The text is passed through a "%s" format so percent signs in it are printed as they are, not
    // read as printf directives.
    return replyOf(Private::gMessageSuiteV1->message(handle_, mapMessageTypeEnumToString(type),
                                                     id.c_str(), "%s", message.c_str()));
}

Message::MessageReplyEnum ImageEffect::setPersistentMessage(Message::MessageTypeEnum type,
                                                            const std::string& id,
                                                            const std::string& message) {
    // Persistent messages need the version 2 message suite; its absence throws rather than falling
    // back to version 1.
    if (Private::gMessageSuiteV2 == nullptr)
        throw Exception::Suite(kOfxStatErrMissingHostFeature, "no persistent message suite");
    return replyOf(Private::gMessageSuiteV2->setPersistentMessage(
        handle_, mapMessageTypeEnumToString(type), id.c_str(), "%s", message.c_str()));
}

void ImageEffect::clearPersistentMessage() {
    if (Private::gMessageSuiteV2 == nullptr)
        throw Exception::Suite(kOfxStatErrMissingHostFeature, "no persistent message suite");
    // Clearing has no reply to map; any failing status throws.
    throwSuiteStatusException(Private::gMessageSuiteV2->clearPersistentMessage(handle_));
}

// Default handlers do nothing; an effect overrides those it needs.
void ImageEffect::render(const RenderArguments&) {}
void ImageEffect::beginSequenceRender(const BeginSequenceRenderArguments&) {}
void ImageEffect::endSequenceRender(const EndSequenceRenderArguments&) {}
// Answering false leaves the output clip and time untouched.
bool ImageEffect::isIdentity(const IsIdentityArguments&, Clip*&, double&) {
    return false;
}
// Answering false leaves the output rectangle untouched; getTimeDomain below behaves the same way.
bool ImageEffect::getRegionOfDefinition(const RegionOfDefinitionArguments&, OfxRectD&) {
    return false;
}
void ImageEffect::getClipPreferences(ClipPreferencesSetter&) {}
bool ImageEffect::getTimeDomain(OfxRangeD&) {
    return false;
}
void ImageEffect::purgeCaches() {}
void ImageEffect::syncPrivateData() {}
void ImageEffect::beginEdit() {}
void ImageEffect::endEdit() {}
void ImageEffect::beginChanged(InstanceChangeReason) {}
void ImageEffect::changedParam(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::changedClip(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::endChanged(InstanceChangeReason) {}

} // namespace OFX
