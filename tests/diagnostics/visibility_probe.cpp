// A loadable module that carries the whole diagnostics library, the way the plug-in does; the
// test checks that it exports nothing of it.

#include "diagnostics/diagnostics.h"

extern "C" __attribute__((visibility("default"))) void vtc_visibility_probe() {
    vtc::diagnostics_stop();
}
