// The two functions every OpenFX binary exports. Compiled into each bundle rather than into
// vtc_ofx: they hand the binary's own list to the library's table, and the library defining
// OFX::Plugin::getPluginIDs then links after this object whatever it depends on.

#include "ofx/support_plugin.h"

extern "C" {

__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) {
    return OFX::Private::pluginCount(OFX::Plugin::getPluginIDs);
}

__attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
    return OFX::Private::pluginAt(OFX::Plugin::getPluginIDs, nth);
}
}
