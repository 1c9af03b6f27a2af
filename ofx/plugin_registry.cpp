// The plug-in table of one binary, built from the list that binary gives. The binary passes its
// OFX::Plugin::getPluginIDs in (ofx/plugin_entry.cpp): this library, which the library defining
// that list depends on, refers to no function of the binary's.

#include <atomic>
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

// The table once built, for the dispatcher on whichever thread the host calls.
std::atomic<const Registry*> g_built{nullptr};

void setHostEntry(OfxHost* host) {
    try {
        setHost(host);
    } catch (...) {
        // Nothing may escape into the host; actions then report the missing suites.
    }
}

const Registry& registry(PluginList& list) {
    static Registry r;
    static std::once_flag once;
    std::call_once(once, [&list] {
        try {
            list(r.factories);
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
        g_built.store(&r, std::memory_order_release);
    });
    return r;
}

} // namespace

int pluginCount(PluginList& list) noexcept {
    try {
        return static_cast<int>(registry(list).plugins.size());
    } catch (...) {
        return 0;
    }
}

OfxPlugin* pluginAt(PluginList& list, int nth) noexcept {
    try {
        const Registry& r = registry(list);
        if (nth < 0 || nth >= static_cast<int>(r.plugins.size()))
            return nullptr;
        return const_cast<OfxPlugin*>(&r.plugins[static_cast<size_t>(nth)]);
    } catch (...) {
        return nullptr;
    }
}

PluginFactory* findFactory(const std::string& uid) noexcept {
    try {
        const Registry* r = g_built.load(std::memory_order_acquire);
        if (r == nullptr)
            return nullptr;
        const auto it = r->byUid.find(uid);
        return it == r->byUid.end() ? nullptr : it->second;
    } catch (...) {
        return nullptr;
    }
}

} // namespace OFX::Private
