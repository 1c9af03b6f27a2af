#pragma once

// Plug-in factories and their registration. A binary defines OFX::Plugin::getPluginIDs, which
// appends one factory per effect; the host sees the effects in that order. Each factory class
// has its own main entry, and every action reaches the factory by its dispatch key (identifier
// followed by the decimal major and minor version).

#include <string>
#include <vector>

#include "ofx/support_effect.h"

namespace OFX {

class PluginFactory {
public:
    virtual ~PluginFactory() = default;
    virtual void load() {}
    virtual void unload() {}
    virtual void describe(ImageEffectDescriptor& desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string& getID() const = 0;
    virtual const std::string& getUID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
};

using PluginFactoryArray = std::vector<PluginFactory*>;

namespace Private {
// The action dispatcher: routes an action to the factory registered under uid and turns every
// exception into a status (Exception::Suite into its status, std::bad_alloc into
// kOfxStatErrMemory, anything else into kOfxStatFailed).
OfxStatus mainEntryStr(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const char* uid) noexcept;
} // namespace Private

// One main entry per factory class, forwarding to the dispatcher with the class's dispatch key.
template <class FACTORY>
class FactoryMainEntryHelper {
public:
    FactoryMainEntryHelper(const std::string& id, unsigned int major, unsigned int minor) {
        uid() = id + std::to_string(major) + std::to_string(minor);
    }

protected:
    static std::string& uid() {
        static std::string key;
        return key;
    }

    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                               OfxPropertySetHandle outArgs) {
        return Private::mainEntryStr(action, handle, inArgs, outArgs, uid().c_str());
    }
};

template <class FACTORY>
class PluginFactoryHelper : public FactoryMainEntryHelper<FACTORY>, public PluginFactory {
public:
    PluginFactoryHelper(const std::string& id, unsigned int major, unsigned int minor)
        : FactoryMainEntryHelper<FACTORY>(id, major, minor), id_(id), major_(major), minor_(minor) {
    }

    const std::string& getID() const override { return id_; }
    const std::string& getUID() const override { return FactoryMainEntryHelper<FACTORY>::uid(); }
    unsigned int getMajorVersion() const override { return major_; }
    unsigned int getMinorVersion() const override { return minor_; }
    OfxPluginEntryPoint* getMainEntry() override {
        return &FactoryMainEntryHelper<FACTORY>::mainEntry;
    }

private:
    std::string id_;
    unsigned int major_;
    unsigned int minor_;
};

namespace Plugin {
// Defined by the binary: appends its factories. Called once, on the host's first question.
void getPluginIDs(PluginFactoryArray& ids);
} // namespace Plugin

namespace Private {
// The binary's plug-in table, behind OfxGetNumberOfPlugins and OfxGetPlugin: the factories that
// list gave, the list being the binary's getPluginIDs (ofx/plugin_entry.cpp, compiled into each
// binary so that the library defining getPluginIDs may itself depend on this one). Built on the
// first call; later calls use that table.
using PluginList = void(PluginFactoryArray& ids);
int pluginCount(PluginList& list) noexcept;
OfxPlugin* pluginAt(PluginList& list, int nth) noexcept;
// The factory with this dispatch key in the table, or null (also while no table is built).
PluginFactory* findFactory(const std::string& uid) noexcept;
} // namespace Private

} // namespace OFX
