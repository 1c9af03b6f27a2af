// The plug-in list of a binary that offers no effect yet.

#include "ofx/support_plugin.h"

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray&) {}
