#include "ofx/support_plugin.h"

#include <memory>
#include <new>

#include "platform/ui/ui_mailbox.h"

namespace OFX::Private {

namespace {

OfxRectI readWindow(const PropertySet& args) {
    return {args.propGetInt(kOfxImageEffectPropRenderWindow, 0),
            args.propGetInt(kOfxImageEffectPropRenderWindow, 1),
            args.propGetInt(kOfxImageEffectPropRenderWindow, 2),
            args.propGetInt(kOfxImageEffectPropRenderWindow, 3)};
}

OfxPointD readScale(const PropertySet& args) {
    return {args.propGetDouble(kOfxImageEffectPropRenderScale, 0),
            args.propGetDouble(kOfxImageEffectPropRenderScale, 1)};
}

InstanceChangeReason readReason(const PropertySet& args) {
    const std::string reason = args.propGetString(kOfxPropChangeReason);
    if (reason == kOfxChangePluginEdited)
        return eChangePluginEdit;
    if (reason == kOfxChangeTime)
        return eChangeTime;
    return eChangeUserEdit;
}

ImageEffect* instanceOf(OfxImageEffectHandle handle) {
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(effectSuite().getPropertySet(handle, &props));
    auto* effect =
        static_cast<ImageEffect*>(PropertySet(props).propGetPointer(kOfxPropInstanceData));
    if (effect == nullptr)
        throw Exception::Suite(kOfxStatErrBadHandle, "no effect instance behind the handle");
    return effect;
}

RenderArguments readRenderArgs(const PropertySet& in) {
    RenderArguments a;
    a.time = in.propGetDouble(kOfxPropTime);
    a.renderScale = readScale(in);
    a.renderWindow = readWindow(in);
    a.fieldToRender =
        mapFieldStringToEnum(in.propGetString(kOfxImageEffectPropFieldToRender, 0, false));
    a.sequentialRenderStatus =
        in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, 0, false) != 0;
    a.interactiveRenderStatus =
        in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, 0, false) != 0;
    a.renderQualityDraft = in.propGetInt(kOfxImageEffectPropRenderQualityDraft, 0, false) != 0;
    return a;
}

// The actions in which an effect may change its parameters. Hosts send them on their UI thread,
// so results posted to that thread's mailboxes are delivered at their start, also in a host whose
// UI thread runs no GLib main loop; render-side actions never run them.
bool deliversUiMessages(const std::string& action) {
    return action == kOfxActionBeginInstanceChanged || action == kOfxActionInstanceChanged ||
           action == kOfxActionEndInstanceChanged || action == kOfxActionBeginInstanceEdit ||
           action == kOfxActionEndInstanceEdit || action == kOfxActionSyncPrivateData;
}

OfxStatus dispatch(const std::string& action, const void* rawHandle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs, PluginFactory& factory) {
    if (deliversUiMessages(action))
        vtc::platform::pump_ui_thread(vtc::platform::UiPumpMode::outside_delivery);
    auto handle = static_cast<OfxImageEffectHandle>(const_cast<void*>(rawHandle));
    const PropertySet in(inArgs);
    const PropertySet out(outArgs);

    if (action == kOfxActionLoad) {
        loadAction();
        factory.load();
        return kOfxStatOK;
    }
    if (action == kOfxActionUnload) {
        factory.unload();
        unloadAction();
        return kOfxStatOK;
    }
    if (action == kOfxActionDescribe) {
        ImageEffectDescriptor desc(handle);
        factory.describe(desc);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionDescribeInContext) {
        ImageEffectDescriptor desc(handle);
        factory.describeInContext(
            desc, mapContextStringToEnum(in.propGetString(kOfxImageEffectPropContext)));
        return kOfxStatOK;
    }
    if (action == kOfxActionCreateInstance) {
        OfxPropertySetHandle props = nullptr;
        throwSuiteStatusException(effectSuite().getPropertySet(handle, &props));
        const ContextEnum context = mapContextStringToEnum(
            PropertySet(props).propGetString(kOfxImageEffectPropContext, 0, false));
        std::unique_ptr<ImageEffect> effect(factory.createInstance(handle, context));
        if (!effect)
            return kOfxStatFailed;
        effect.release();
        return kOfxStatOK;
    }
    if (action == kOfxActionDestroyInstance) {
        delete instanceOf(handle);
        return kOfxStatOK;
    }

    ImageEffect& effect = *instanceOf(handle);
    if (action == kOfxImageEffectActionRender) {
        effect.render(readRenderArgs(in));
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetRegionOfDefinition) {
        RegionOfDefinitionArguments args{in.propGetDouble(kOfxPropTime), readScale(in)};
        OfxRectD rod{};
        if (!effect.getRegionOfDefinition(args, rod))
            return kOfxStatReplyDefault;
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.x1, 0);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.y1, 1);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.x2, 2);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.y2, 3);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetClipPreferences) {
        ClipPreferencesSetter setter(outArgs);
        effect.getClipPreferences(setter);
        return setter.anythingSet() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionIsIdentity) {
        IsIdentityArguments args{
            in.propGetDouble(kOfxPropTime), readScale(in), readWindow(in),
            mapFieldStringToEnum(in.propGetString(kOfxImageEffectPropFieldToRender, 0, false))};
        Clip* clip = nullptr;
        double time = args.time;
        if (!effect.isIdentity(args, clip, time) || clip == nullptr)
            return kOfxStatReplyDefault;
        out.propSetString(kOfxPropName, clip->getName());
        out.propSetDouble(kOfxPropTime, time);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetTimeDomain) {
        OfxRangeD range{};
        if (!effect.getTimeDomain(range))
            return kOfxStatReplyDefault;
        out.propSetDouble(kOfxImageEffectPropFrameRange, range.min, 0);
        out.propSetDouble(kOfxImageEffectPropFrameRange, range.max, 1);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionBeginSequenceRender) {
        BeginSequenceRenderArguments args;
        args.frameRange = {in.propGetDouble(kOfxImageEffectPropFrameRange, 0),
                           in.propGetDouble(kOfxImageEffectPropFrameRange, 1)};
        args.frameStep = in.propGetDouble(kOfxImageEffectPropFrameStep, 0, false);
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive, 0, false) != 0;
        args.renderScale = readScale(in);
        args.sequentialRenderStatus =
            in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, 0, false) != 0;
        args.interactiveRenderStatus =
            in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, 0, false) != 0;
        effect.beginSequenceRender(args);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionEndSequenceRender) {
        EndSequenceRenderArguments args;
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive, 0, false) != 0;
        args.renderScale = readScale(in);
        args.sequentialRenderStatus =
            in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, 0, false) != 0;
        args.interactiveRenderStatus =
            in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, 0, false) != 0;
        effect.endSequenceRender(args);
        return kOfxStatOK;
    }
    if (action == kOfxActionSyncPrivateData) {
        effect.syncPrivateData();
        return kOfxStatOK;
    }
    if (action == kOfxActionPurgeCaches) {
        effect.purgeCaches();
        return kOfxStatOK;
    }
    if (action == kOfxActionBeginInstanceEdit) {
        effect.beginEdit();
        return kOfxStatOK;
    }
    if (action == kOfxActionEndInstanceEdit) {
        effect.endEdit();
        return kOfxStatOK;
    }
    if (action == kOfxActionBeginInstanceChanged) {
        effect.beginChanged(readReason(in));
        return kOfxStatOK;
    }
    if (action == kOfxActionEndInstanceChanged) {
        effect.endChanged(readReason(in));
        return kOfxStatOK;
    }
    if (action == kOfxActionInstanceChanged) {
        InstanceChangedArgs args{readReason(in), in.propGetDouble(kOfxPropTime), readScale(in)};
        const std::string type = in.propGetString(kOfxPropType);
        const std::string name = in.propGetString(kOfxPropName);
        if (type == kOfxTypeParameter)
            effect.changedParam(args, name);
        else if (type == kOfxTypeClip)
            effect.changedClip(args, name);
        return kOfxStatOK;
    }
    return kOfxStatReplyDefault;
}

} // namespace

OfxStatus mainEntryStr(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const char* uid) noexcept {
    try {
        if (action == nullptr || uid == nullptr)
            return kOfxStatErrBadHandle;
        PluginFactory* factory = findFactory(uid);
        if (factory == nullptr)
            return kOfxStatFailed;
        return dispatch(action, handle, inArgs, outArgs, *factory);
    } catch (const Exception::Suite& e) {
        const OfxStatus status = e.status();
        // A failure must never read as success.
        return status == kOfxStatOK || status == kOfxStatReplyDefault ? kOfxStatFailed : status;
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatFailed;
    }
}

} // namespace OFX::Private
