/*
 * Declares the plug-in side wrappers an OFX effect works with: descriptors it fills while being
 * described, and per-instance objects it uses while rendering. ImageEffectDescriptor owns
 * ClipDescriptors and, through ParamSetDescriptor, parameter descriptors. ImageEffect owns Clips
 * and, through ParamSet, parameters, each cached by name. A Clip hands out Images the caller owns,
 * and the argument structs carry each action's inputs into ImageEffect's virtual hooks.
 * ClipPreferencesSetter writes answers into the clip-preferences out-args.
 */
#pragma once

// Effect descriptors, effect instances, clips and images.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ofx/support_core.h"
#include "ofx/support_params.h"

namespace OFX {

// Wraps one clip's descriptor property set under the clip's name; the setters declare what the
// effect accepts on that clip, such as components, tiling and temporal access.
class ClipDescriptor {
public:
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props);
    const std::string& getName() const noexcept { return name_; }
    PropertySet& getPropertySet() noexcept { return props_; }
    const PropertySet& getPropertySet() const noexcept { return props_; }

    void addSupportedComponent(PixelComponentEnum components);
    void setSupportsTiles(bool supports);
    void setTemporalClipAccess(bool temporal);
    void setOptional(bool optional);
    void setIsMask(bool mask);

private:
    std::string name_;
    PropertySet props_;
};

// The descriptor an effect fills in its describe and describe-in-context actions.
class ImageEffectDescriptor : public ParamSetDescriptor {
public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);

    OfxImageEffectHandle getImageEffectHandle() const noexcept { return handle_; }
    PropertySet& getPropertySet() noexcept { return props_; }
    const PropertySet& getPropertySet() const noexcept { return props_; }

    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel,
                   const std::string& longLabel);
    void setPluginGrouping(const std::string& grouping);
    void setPluginDescription(const std::string& description);
    void addSupportedContext(ContextEnum context);
    void addSupportedBitDepth(BitDepthEnum depth);
    void setSingleInstance(bool single);
    void setHostFrameThreading(bool hostThreading);
    void setSupportsMultiResolution(bool supports);
    void setSupportsTiles(bool supports);
    void setTemporalClipAccess(bool temporal);
    void setRenderTwiceAlways(bool twice);
    void setSupportsMultipleClipPARs(bool supports);
    void setSupportsMultipleClipDepths(bool supports);
    void setRenderThreadSafety(RenderSafetyEnum safety);

    ClipDescriptor* defineClip(const std::string& name);

private:
    OfxImageEffectHandle handle_;
    PropertySet props_;
    // Owns each ClipDescriptor it holds, one per clip name; map nodes never move, so a raw pointer
    // into it stays valid until this descriptor is destroyed.
    std::map<std::string, std::unique_ptr<ClipDescriptor>> clips_;
};

// An image a clip gave; deleting it releases it to the host.
class Image {
public:
    explicit Image(OfxPropertySetHandle props);
    ~Image();
    // Copying is removed because the destructor hands the image back to the host; two copies would
    // release the same image twice.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    PropertySet& getPropertySet() noexcept { return props_; }
    const PropertySet& getPropertySet() const noexcept { return props_; }
    void* getPixelData() const noexcept { return data_; }
    // Bytes from one row to the next; in OFX this may be negative when successive rows lie at
    // lower addresses.
    int getRowBytes() const noexcept { return rowBytes_; }
    // The pixels actually held, which in OFX can be smaller than the region of definition below,
    // for example when only a region was fetched.
    OfxRectI getBounds() const noexcept { return bounds_; }
    OfxRectI getRegionOfDefinition() const noexcept { return rod_; }
    PixelComponentEnum getPixelComponents() const noexcept { return components_; }
    BitDepthEnum getPixelDepth() const noexcept { return depth_; }
    double getPixelAspectRatio() const noexcept { return pixelAspectRatio_; }
    OfxPointD getRenderScale() const noexcept { return renderScale_; }
    FieldEnum getField() const noexcept { return field_; }
    std::string getUniqueIdentifier() const;
    PreMultiplicationEnum getPreMultiplication() const noexcept { return premultiplication_; }

    // The address of pixel (x, y), or null outside the bounds or for an unknown depth.
    void* getPixelAddress(int x, int y) const noexcept;

private:
    PropertySet props_;
    // The defaults describe an empty image: no data, zero row bytes, empty rectangles, no
    // components or depth, square pixels at full scale, no field, opaque.
    void* data_ = nullptr;
    int rowBytes_ = 0;
    OfxRectI bounds_{};
    OfxRectI rod_{};
    PixelComponentEnum components_ = ePixelComponentNone;
    BitDepthEnum depth_ = eBitDepthNone;
    double pixelAspectRatio_ = 1;
    OfxPointD renderScale_{1, 1};
    FieldEnum field_ = eFieldNone;
    PreMultiplicationEnum premultiplication_ = eImageOpaque;
};

// One clip of an effect instance: its name, the host's clip handle and the clip's property set.
class Clip {
public:
    Clip(const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props);

    const std::string& getName() const noexcept { return name_; }
    OfxImageClipHandle getHandle() const noexcept { return handle_; }
    PropertySet& getPropertySet() noexcept { return props_; }
    const PropertySet& getPropertySet() const noexcept { return props_; }

    PixelComponentEnum getPixelComponents() const;
    BitDepthEnum getPixelDepth() const;
    PreMultiplicationEnum getPreMultiplication() const;
    double getPixelAspectRatio() const;
    double getFrameRate() const;
    bool isConnected() const;
    OfxRectD getRegionOfDefinition(double time) const;

    // The image at a time: null when the host answers kOfxStatFailed (no image), an
    // Exception::Suite for any other failure. The caller deletes it.
    Image* fetchImage(double time) const;
    Image* fetchImage(double time, const OfxRectD& region) const;

private:
    Image* fetch(double time, const OfxRectD* region) const;

    std::string name_;
    OfxImageClipHandle handle_;
    PropertySet props_;
};

// Inputs of the render action: the frame time, the scale relative to full resolution ((1, 1)
// meaning full size), the window of pixels to fill, the field, and the host's sequential,
// interactive and draft-quality flags.
struct RenderArguments {
    double time = 0;
    OfxPointD renderScale{1, 1};
    OfxRectI renderWindow{};
    FieldEnum fieldToRender = eFieldNone;
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
    bool renderQualityDraft = false;
    // GPU render switches and queues; our host and effects render on the CPU only.
    bool isEnabledOpenGLRender = false;
    bool isEnabledCudaRender = false;
    bool isEnabledMetalRender = false;
    bool isEnabledOpenCLRender = false;
    void* pCudaStream = nullptr;
    void* pMetalCmdQ = nullptr;
    void* pOpenCLCmdQ = nullptr;
};

// Inputs of the begin-sequence-render action; a frameStep of 1 steps one frame at a time through
// frameRange.
struct BeginSequenceRenderArguments {
    OfxRangeD frameRange{};
    double frameStep = 1;
    bool isInteractive = false;
    OfxPointD renderScale{1, 1};
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
};

struct EndSequenceRenderArguments {
    bool isInteractive = false;
    OfxPointD renderScale{1, 1};
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
};

struct RegionOfDefinitionArguments {
    double time = 0;
    OfxPointD renderScale{1, 1};
};

struct IsIdentityArguments {
    double time = 0;
    OfxPointD renderScale{1, 1};
    OfxRectI renderWindow{};
    FieldEnum fieldToRender = eFieldNone;
};

struct InstanceChangedArgs {
    InstanceChangeReason reason = eChangeUserEdit;
    double time = 0;
    OfxPointD renderScale{1, 1};
};

// Writes the effect's answers to the clip-preferences action.
class ClipPreferencesSetter {
public:
    explicit ClipPreferencesSetter(OfxPropertySetHandle outArgs) : outArgs_(outArgs) {}

    void setClipComponents(const Clip& clip, PixelComponentEnum components);
    void setClipBitDepth(const Clip& clip, BitDepthEnum depth);
    void setPixelAspectRatio(const Clip& clip, double par);
    void setOutputFrameRate(double rate);
    void setOutputPremultiplication(PreMultiplicationEnum premultiplication);
    void setOutputFrameVarying(bool varying);
    void setOutputHasContinuousSamples(bool continuous);

    // Whether anything was set (the action then answers kOfxStatOK, else the host's defaults).
    bool anythingSet() const noexcept { return set_; }

private:
    // The action's out-args, wrapped so the setters can write properties into it.
    PropertySet outArgs_;
    bool set_ = false;
};

// One effect instance. The action dispatcher keeps a pointer to it in the instance property
// "OfxPropInstanceData" and deletes it at the destroy-instance action.
class ImageEffect : public ParamSet {
public:
    // handle identifies this instance to the host; context_ starts as eContextNone.
    explicit ImageEffect(OfxImageEffectHandle handle);
    // Overrides ParamSet's virtual destructor, so deleting through a base pointer also runs the
    // subclass destructor.
    ~ImageEffect() override;

    OfxImageEffectHandle getHandle() const noexcept { return handle_; }
    PropertySet& getPropertySet() noexcept { return props_; }
    const PropertySet& getPropertySet() const noexcept { return props_; }
    ContextEnum getContext() const noexcept { return context_; }

    // A clip by name, cached; throws when the host has no such clip.
    Clip* fetchClip(const std::string& name);

    // Whether the host asked the current render to stop.
    bool abort() const;

    OfxPointD getProjectSize() const;
    OfxPointD getProjectOffset() const;
    OfxPointD getProjectExtent() const;
    double getProjectPixelAspectRatio() const;
    double getEffectDuration() const;
    double getFrameRate() const;
    bool isInteractive() const;

    // Host messages; the text is passed as the argument of a "%s" format. A host without the
    // message suite (version 2 for persistent messages) raises Exception::Suite with
    // kOfxStatErrMissingHostFeature.
    Message::MessageReplyEnum sendMessage(Message::MessageTypeEnum type, const std::string& id,
                                          const std::string& message);
    Message::MessageReplyEnum setPersistentMessage(Message::MessageTypeEnum type,
                                                   const std::string& id,
                                                   const std::string& message);
    void clearPersistentMessage();

    // Action hooks, one per action that the argument structs above describe, for an effect
    // subclass to override.
    virtual void render(const RenderArguments& args);
    virtual void beginSequenceRender(const BeginSequenceRenderArguments& args);
    virtual void endSequenceRender(const EndSequenceRenderArguments& args);
    // When it returns true, identityClip and identityTime name the source image the output equals,
    // so in OFX the host can skip the render.
    virtual bool isIdentity(const IsIdentityArguments& args, Clip*& identityClip,
                            double& identityTime);
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments& args, OfxRectD& rod);
    virtual void getClipPreferences(ClipPreferencesSetter& setter);
    virtual bool getTimeDomain(OfxRangeD& range);
    virtual void purgeCaches();
    virtual void syncPrivateData();
    virtual void beginEdit();
    virtual void endEdit();
    virtual void beginChanged(InstanceChangeReason reason);
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName);
    virtual void changedClip(const InstanceChangedArgs& args, const std::string& clipName);
    virtual void endChanged(InstanceChangeReason reason);

private:
    OfxImageEffectHandle handle_;
    PropertySet props_;
    ContextEnum context_ = eContextNone;
    // Sits beside clips_; ParamSet::fetch uses the same pattern, holding its mutex across lookup
    // and insertion into its cache.
    std::mutex clipMutex_;
    // Owns each fetched Clip by name; pointers into it stay valid while the effect lives, since
    // map nodes do not move.
    std::map<std::string, std::unique_ptr<Clip>> clips_;
};

} // namespace OFX
