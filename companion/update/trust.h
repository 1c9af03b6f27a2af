#pragma once

// What an update must match to be installed: the digest of the maker's code-signing key and
// the installer's upgrade code. Builds for release set them through the CMake cache variables of
// the same names (companion/CMakeLists.txt); the defaults belong to no key and no installer, so
// an unconfigured build never installs anything.

#include <string>

// SHA-256 of the DER SubjectPublicKeyInfo of the maker's signing certificate, 64 lower-case
// hexadecimal digits.
#ifndef VTC_PUBLISHER_KEY_SHA256
#define VTC_PUBLISHER_KEY_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
// The installer's upgrade code in registry form: braces, upper-case hexadecimal digits, hyphens.
#ifndef VTC_PRODUCT_UPGRADE_CODE
#define VTC_PRODUCT_UPGRADE_CODE "{00000000-0000-0000-0000-000000000000}"
#endif

namespace vtc {

struct UpdateTrust {
    std::string publisher_key_sha256; // the pinned key digest
    std::string upgrade_code;         // compared case-sensitively
};

// The build's values.
inline UpdateTrust product_update_trust() {
    return {VTC_PUBLISHER_KEY_SHA256, VTC_PRODUCT_UPGRADE_CODE};
}

} // namespace vtc
