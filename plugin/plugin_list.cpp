// The plug-in's list of effects: the combined overlay first, then the 24 gauge effects.

#include "gauges/gauge_factory.h"
#include "overlay/instance/velotrace_factory.h"

namespace OFX::Plugin {

void getPluginIDs(PluginFactoryArray& ids) {
    ids.push_back(&vtc::velotrace_factory());
    vtc::register_gauge_factories(ids);
}

} // namespace OFX::Plugin
