// The two functions every OpenFX binary exports; compiled into each bundle of ours.

#include "ofx/support_plugin.h"

extern "C" {

__attribute__((visibility("default"))) int OfxGetNumberOfPlugins(void) {
    return OFX::Private::pluginCount();
}

__attribute__((visibility("default"))) OfxPlugin* OfxGetPlugin(int nth) {
    return OFX::Private::pluginAt(nth);
}
}
