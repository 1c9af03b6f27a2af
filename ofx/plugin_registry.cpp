// The plug-in table of one binary and the two functions every OpenFX binary exports. Compiled
// into each bundle rather than into vtc_ofx, so that the library defining
// OFX::Plugin::getPluginIDs links after this object whatever it depends on.

#include <map>
#include <mutex>

#include "ofx/support_plugin.h"

namespace OFX::Private {

namespace {

struct Registry {
    PluginFactoryArray factories;
    std::vector<OfxPlugin> plugins;
    std::map<std::string, PluginFactory*> byUid;
};

void setHostEntry(OfxHost* host) {
    try {
        setHost(host);
    } catch (...) {
        // Nothing may escape into the host; actions then report the missing suites.
    }
}

const Registry& registry() {
    static Registry r;
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            Plugin::getPluginIDs(r.factories);
            for (PluginFactory* f : r.factories) {
                if (f == nullptr)
                    continue;
                r.byUid.emplace(f->getUID(), f);
                r.plugins.push_back(OfxPlugin{
                    kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, f->getID().c_str(),
                    f->getMajorVersion(), f->getMinorVersion(), &setHostEntry, f->getMainEntry()});
            }
        } catch (...) {
            // A binary whose list cannot be built offers nothing rather than half a list.
            r.plugins.clear();
            r.byUid.clear();
        }
    });
    return r;
}

} // namespace

int pluginCount() noexcept {
    try {
        return static_cast<int>(registry().plugins.size());
    } catch (...) {
        return 0;
    }
}

OfxPlugin* pluginAt(int nth) noexcept {
    try {
        const Registry& r = registry();
        if (nth < 0 || nth >= static_cast<int>(r.plugins.size()))
            return nullptr;
        return const_cast<OfxPlugin*>(&r.plugins[static_cast<size_t>(nth)]);
    } catch (...) {
        return nullptr;
    }
}

PluginFactory* findFactory(const std::string& uid) noexcept {
    try {
        const Registry& r = registry();
        const auto it = r.byUid.find(uid);
        return it == r.byUid.end() ? nullptr : it->second;
    } catch (...) {
        return nullptr;
    }
}

} // namespace OFX::Private

extern "C" {

__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) {
    return OFX::Private::pluginCount();
}

__attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
    return OFX::Private::pluginAt(nth);
}
}
