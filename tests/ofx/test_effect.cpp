// A small effect bundle that exercises the OpenFX layer through a host: every parameter kind,
// the output clip and its images, the image processor on several threads, host messages and
// exceptions that must come back as statuses.

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "ofx/support.h"

namespace {

// This is a test plug-in bundle with two factories, reached by the host through getPluginIDs. The
// first describes every parameter kind and an RGBA output clip, and its TestEffect renders through
// FillProcessor. It also reacts in changedParam to parameter changes and push buttons by editing
// other parameters, sending messages or throwing. The second declares one boolean, and its
// HalfBuiltEffect fails in its constructor. Several effect code paths throw on purpose so the host
// can check that exceptions come back as statuses.
constexpr const char* kModes[] = {"none", "suite_status", "bad_alloc", "runtime_error",
                                  "worker_throw"};

// Fills each pixel with x and y (mod 256) in red and green, the "blue" parameter and the alpha of
// "colour" at the render time.
class FillProcessor : public OFX::ImageProcessor {
public:
    // blue and alpha are sampled once by render at the render time, so every band writes the same
    // values.
    FillProcessor(OFX::ImageEffect& effect, float blue, float alpha, bool throwInWorker)
        : OFX::ImageProcessor(effect), blue_(blue), alpha_(alpha), throw_(throwInWorker) {}

    void multiThreadProcessImages(OfxRectI window) override {
        // Bands after the first throw from their worker, so the failure happens on processor
        // threads. When the window is processed as a single band, nothing is thrown.
        if (throw_ && window.y1 != _renderWindow.y1)
            throw std::runtime_error("worker failure");
        const bool isFloat = _dstImg->getPixelDepth() == OFX::eBitDepthFloat;
        for (int y = window.y1; y < window.y2; ++y) {
            for (int x = window.x1; x < window.x2; ++x) {
                // Red and green ramp with x and y modulo 256, so they repeat every 256 pixels.
                const float px[4] = {static_cast<float>(x % 256) / 255.0f,
                                     static_cast<float>(y % 256) / 255.0f, blue_, alpha_};
                void* p = _dstImg->getPixelAddress(x, y);
                if (isFloat) {
                    // A float RGBA pixel is the four floats copied directly.
                    std::memcpy(p, px, sizeof px);
                } else {
                    auto* b = static_cast<unsigned char*>(p);
                    for (int i = 0; i < 4; ++i)
                        b[i] = static_cast<unsigned char>(px[i] * 255.0f + 0.5f);
                }
            }
        }
    }

private:
    float blue_;
    float alpha_;
    bool throw_;
};

class TestEffect : public OFX::ImageEffect {
public:
    // Every parameter used later is fetched here. A fetch that fails throws out of the
    // constructor.
    explicit TestEffect(OfxImageEffectHandle handle) : OFX::ImageEffect(handle) {
        output_ = fetchClip(kOfxImageEffectOutputClipName);
        text_ = fetchStringParam("text");
        echo_ = fetchStringParam("echo");
        status_ = fetchStringParam("status");
        toggle_ = fetchBooleanParam("toggle");
        count_ = fetchIntParam("count");
        blue_ = fetchDoubleParam("blue");
        position_ = fetchDouble2DParam("position");
        mode_ = fetchChoiceParam("mode");
        colour_ = fetchRGBAParam("colour");
        hiddenInt_ = fetchIntParam("hidden_int");
        disabledDouble_ = fetchDoubleParam("disabled_double");
        syncs_ = fetchIntParam("syncs");
        fetchGroupParam("group");
        fetchPushButtonParam("message");
        // Sets the needs-syncing flag once construction is complete, which the host reports until
        // it syncs.
        requestHostSync();
    }

    void render(const OFX::RenderArguments& args) override {
        // Returning before any fetch means an aborted render writes nothing and holds no image.
        if (abort())
            return;
        // Modes 1 to 3 throw before the image is fetched. Mode 4 throws later, inside the
        // processor.
        const int mode = mode_->getValueAtTime(args.time);
        if (mode == 1)
            throw OFX::Exception::Suite(kOfxStatErrUnsupported);
        if (mode == 2)
            throw std::bad_alloc();
        if (mode == 3)
            throw std::runtime_error("render failure");
        // The unique_ptr releases the image on every exit, including exceptions from the
        // processor.
        std::unique_ptr<OFX::Image> image(output_->fetchImage(args.time));
        if (!image)
            throw OFX::Exception::Suite(kOfxStatFailed);
        if (image->getPixelComponents() != OFX::ePixelComponentRGBA)
            throw OFX::Exception::Suite(kOfxStatErrUnsupported);
        const OFX::BitDepthEnum depth = image->getPixelDepth();
        // Only byte and float depths are filled, and any other depth is reported as unsupported.
        if (depth != OFX::eBitDepthUByte && depth != OFX::eBitDepthFloat)
            throw OFX::Exception::Suite(kOfxStatErrUnsupported);
        const OfxRGBAColourD colour = colour_->getValueAtTime(args.time);
        FillProcessor processor(*this, static_cast<float>(blue_->getValueAtTime(args.time)),
                                static_cast<float>(colour.a), mode == 4);
        processor.setDstImg(image.get());
        processor.setRenderWindow(args.renderWindow);
        processor.setGPURenderArgs(args);
        // The processor splits the render window into bands and fills each one by calling
        // multiThreadProcessImages.
        processor.process();
    }

    bool getRegionOfDefinition(const OFX::RegionOfDefinitionArguments&, OfxRectD& rod) override {
        const OfxPointD size = getProjectSize();
        const OfxPointD offset = getProjectOffset();
        // The negated test also rejects NaN sizes. Returning false leaves the region to the host's
        // default.
        if (!(size.x > 0 && size.y > 0))
            return false;
        rod = {offset.x, offset.y, offset.x + size.x, offset.y + size.y};
        return true;
    }

    void getClipPreferences(OFX::ClipPreferencesSetter& setter) override {
        setter.setClipComponents(*output_, OFX::ePixelComponentRGBA);
        setter.setClipBitDepth(*output_, OFX::eBitDepthFloat);
        setter.setOutputPremultiplication(OFX::eImagePreMultiplied);
        setter.setOutputFrameVarying(true);
    }

    void syncPrivateData() override { syncs_->setValue(syncs_->getValue() + 1); }

    // An edit to "count" by the user sets "echo" as a plug-in edit, and that change arrives here
    // again with the plug-in edit reason and writes "status". Checking the reason stops the chain
    // when the values change for other reasons.
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override {
        if (name == "toggle") {
            const bool on = toggle_->getValue();
            hiddenInt_->setIsSecret(!on);
            disabledDouble_->setEnabled(!on);
            count_->setLabel(on ? "Count (toggled)" : "Count");
        } else if (name == "count" && args.reason == OFX::eChangeUserEdit) {
            echo_->setValue("count=" + std::to_string(count_->getValue()));
        } else if (name == "echo" && args.reason == OFX::eChangePluginEdit) {
            status_->setValue("echo seen as plug-in edit");
        } else if (name == "message") {
            sendMessage(OFX::Message::eMessageError, "test.message", "100% " + text_->getValue());
        } else if (name == "persistent_message") {
            // Without a message suite setPersistentMessage throws a suite exception, which is
            // caught here and stored as text instead of failing the action.
            try {
                setPersistentMessage(OFX::Message::eMessageWarning, "test.persistent",
                                     text_->getValue());
                status_->setValue("persistent set");
            } catch (const OFX::Exception::Suite& e) {
                status_->setValue("persistent status " + std::to_string(e.status()));
            }
        } else if (name == "clear_persistent") {
            clearPersistentMessage();
        } else if (name == "fetch_wrong_type") {
            // These two fetches throw on purpose, for a wrong type and an undeclared name, and the
            // exception reaches the host as the press status.
            fetchIntParam("text");
        } else if (name == "fetch_missing") {
            fetchIntParam("no_such_param");
        } else if (name == "key_count") {
            status_->setValue("keys " + std::to_string(blue_->getNumKeys()));
        } else if (name == "edit_block") {
            beginEditBlock("edit");
            text_->setValue("edited");
            endEditBlock();
        }
    }

private:
    // Asks the host to sync private data through the raw suites, the way effects do after
    // changing hidden state.
    void requestHostSync() {
        // The raw suites are fetched directly. Any call that does not return OK throws from
        // throwSuiteStatusException.
        auto* effects =
            static_cast<const OfxImageEffectSuiteV1*>(OFX::fetchSuite(kOfxImageEffectSuite, 1));
        auto* params =
            static_cast<const OfxParameterSuiteV1*>(OFX::fetchSuite(kOfxParameterSuite, 1));
        auto* props = static_cast<const OfxPropertySuiteV1*>(OFX::fetchSuite(kOfxPropertySuite, 1));
        OfxParamSetHandle set = nullptr;
        OfxPropertySetHandle setProps = nullptr;
        OFX::throwSuiteStatusException(effects->getParamSet(getHandle(), &set));
        OFX::throwSuiteStatusException(params->paramSetGetPropertySet(set, &setProps));
        // Writes 1 to the parameter set's needs-syncing property at index 0.
        OFX::throwSuiteStatusException(
            props->propSetInt(setProps, kOfxPropParamSetNeedsSyncing, 0, 1));
    }

    OFX::Clip* output_;
    OFX::StringParam* text_;
    OFX::StringParam* echo_;
    OFX::StringParam* status_;
    OFX::BooleanParam* toggle_;
    OFX::IntParam* count_;
    OFX::DoubleParam* blue_;
    OFX::Double2DParam* position_;
    OFX::ChoiceParam* mode_;
    OFX::RGBAParam* colour_;
    OFX::IntParam* hiddenInt_;
    OFX::DoubleParam* disabledDouble_;
    OFX::IntParam* syncs_;
};

// An effect whose construction fails half way: it fetches a parameter it never declared.
class HalfBuiltEffect : public OFX::ImageEffect {
public:
    // only_ is fetched first and succeeds, then the undeclared name throws from the initializer
    // list, so construction never completes.
    explicit HalfBuiltEffect(OfxImageEffectHandle handle)
        : OFX::ImageEffect(handle), only_(fetchBooleanParam("only")),
          missing_(fetchBooleanParam("not_declared")) {}

private:
    OFX::BooleanParam* only_;
    OFX::BooleanParam* missing_;
};

void describeEverything(OFX::ImageEffectDescriptor& desc) {
    // The single output clip is RGBA only and supports tiles.
    OFX::ClipDescriptor* out = desc.defineClip(kOfxImageEffectOutputClipName);
    out->addSupportedComponent(OFX::ePixelComponentRGBA);
    out->setSupportsTiles(true);

    OFX::PageParamDescriptor* page = desc.definePageParam("Controls");
    OFX::GroupParamDescriptor* group = desc.defineGroupParam("group");
    group->setLabel("Group");
    group->setOpen(false);

    auto* text = desc.defineStringParam("text");
    text->setLabel("Text");
    text->setDefault("hello");
    text->setParent(*group);
    auto* path = desc.defineStringParam("path");
    path->setStringType(OFX::eStringTypeFilePath);
    path->setFilePathExists(true);
    auto* echo = desc.defineStringParam("echo");
    echo->setIsSecret(true);
    echo->setEvaluateOnChange(false);
    auto* status = desc.defineStringParam("status");
    status->setIsSecret(true);
    status->setAnimates(false);
    status->setCanUndo(false);
    // "status" is set for reporting and is kept out of animation, undo and saved values.
    status->setIsPersistant(false);

    auto* toggle = desc.defineBooleanParam("toggle");
    toggle->setDefault(false);
    auto* count = desc.defineIntParam("count");
    count->setLabel("Count");
    count->setDefault(3);
    count->setRange(0, 10);
    count->setDisplayRange(0, 5);
    auto* blue = desc.defineDoubleParam("blue");
    blue->setDefault(0.25);
    blue->setRange(0, 1);
    blue->setDisplayRange(0, 1);
    auto* position = desc.defineDouble2DParam("position");
    position->setDefault(0.5, 0.5);
    position->setRange(0, 0, 1, 1);
    position->setDisplayRange(0, 0, 1, 1);
    auto* mode = desc.defineChoiceParam("mode");
    mode->appendOption(kModes[0]);
    for (int i = 1; i < 5; ++i)
        mode->appendOption(kModes[i], std::string("fail with ") + kModes[i]);
    mode->setDefault(0);
    auto* colour = desc.defineRGBAParam("colour");
    colour->setDefault(0.1, 0.2, 0.3, 1.0);
    auto* hidden = desc.defineIntParam("hidden_int");
    hidden->setIsSecret(true);
    auto* disabled = desc.defineDoubleParam("disabled_double");
    // disabled_double starts enabled, and the toggle disables it at run time.
    disabled->setEnabled(true);
    disabled->setCacheInvalidation(OFX::eCacheInvalidateValueAll);
    auto* syncs = desc.defineIntParam("syncs");
    syncs->setIsSecret(true);
    syncs->setAnimates(false);

    for (const char* name : {"message", "persistent_message", "clear_persistent",
                             "fetch_wrong_type", "fetch_missing", "edit_block", "key_count"})
        desc.definePushButtonParam(name);

    // hidden_int is added with the rest, and the pruning below takes it out again.
    for (const char* name : {"text", "path", "toggle", "count", "blue", "position", "mode",
                             "colour", "hidden_int", "disabled_double", "message"})
        page->addChild(*desc.getParamDescriptor(name));

    // Keep only the children that show, the way the product's effects prune their page.
    OFX::PropertySet& pageProps = page->getPropertySet();
    std::vector<std::string> shown;
    // Names that resolve to no descriptor are dropped as well as secret ones.
    for (const std::string& name : pageProps.propGetStrings(kOfxParamPropPageChild)) {
        const OFX::ParamDescriptor* param = desc.getParamDescriptor(name);
        if (param != nullptr && !param->getIsSecret())
            shown.push_back(name);
    }
    // The property is cleared and rewritten at indices 0 to n-1, so no stale entries remain past
    // the new count.
    pageProps.propReset(kOfxParamPropPageChild);
    for (size_t i = 0; i < shown.size(); ++i)
        pageProps.propSetString(kOfxParamPropPageChild, shown[i], static_cast<int>(i));
}

// Variant picks between the two plug-ins at compile time. Variant 0 is the full test effect and
// any other value is the minimal second one.
template <int Variant>
class TestFactory : public OFX::PluginFactoryHelper<TestFactory<Variant>> {
public:
    TestFactory(const std::string& id, unsigned int major, unsigned int minor)
        : OFX::PluginFactoryHelper<TestFactory<Variant>>(id, major, minor) {}

    void describe(OFX::ImageEffectDescriptor& desc) override {
        desc.setLabel(Variant == 0 ? "Everything" : "Second");
        desc.setPluginGrouping("Tests");
        const OFX::ImageEffectHostDescription* host = OFX::getImageEffectHostDescription();
        char text[256];
        // snprintf bounds the description to 255 characters, truncating long host names.
        if (host == nullptr)
            std::snprintf(text, sizeof text, "host none");
        else
            std::snprintf(text, sizeof text, "host %s %d.%d.%d", host->hostName.c_str(),
                          host->versionMajor, host->versionMinor, host->versionMicro);
        desc.setPluginDescription(text);
        desc.addSupportedContext(OFX::eContextGenerator);
        desc.addSupportedBitDepth(OFX::eBitDepthUByte);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.setSingleInstance(false);
        desc.setHostFrameThreading(false);
        desc.setSupportsMultiResolution(true);
        desc.setSupportsTiles(true);
        desc.setTemporalClipAccess(false);
        desc.setRenderTwiceAlways(false);
        desc.setSupportsMultipleClipPARs(false);
        desc.setRenderThreadSafety(OFX::eRenderFullySafe);
    }

    // The second variant declares only the output clip and the "only" boolean, which
    // HalfBuiltEffect fetches.
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override {
        if (Variant == 0) {
            describeEverything(desc);
        } else {
            desc.defineClip(kOfxImageEffectOutputClipName)
                ->addSupportedComponent(OFX::ePixelComponentRGBA);
            desc.defineBooleanParam("only")->setDefault(true);
        }
    }

    // Variant 0 creates TestEffect. Every other variant creates HalfBuiltEffect, whose constructor
    // throws.
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        if (Variant == 0)
            return new TestEffect(handle);
        return new HalfBuiltEffect(handle);
    }
};

} // namespace

// The factories are function-local statics, so they outlive every call, and the push order sets
// plug-in indices 0 and 1.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    static TestFactory<0> everything("org.velotrace.test.Everything", 1, 2);
    static TestFactory<1> second("org.velotrace.test.Second", 2, 0);
    ids.push_back(&everything);
    ids.push_back(&second);
}
