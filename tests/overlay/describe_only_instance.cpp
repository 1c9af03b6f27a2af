// The overlay bundle used by the describe tests carries no instance: creating one is refused.

#include "overlay/velotrace_factory.h"

namespace vtc {

OFX::ImageEffect* create_velotrace_plugin(OfxImageEffectHandle) {
    throw OFX::Exception::Suite(kOfxStatErrUnsupported, "no instance in the describe bundle");
}

} // namespace vtc
