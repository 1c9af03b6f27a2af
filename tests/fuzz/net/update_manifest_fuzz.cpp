#include "net/update_manifest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto result = vtc::parse_windows_update_manifest(body, 45);
    if (result.status != vtc::WindowsUpdateCheckStatus::InvalidManifest &&
        !vtc::is_canonical_package_url(result.release.package_url, result.release.version,
                                       result.release.build)) {
        __builtin_trap(); // an accepted manifest always carries its canonical address
    }
    return 0;
}
