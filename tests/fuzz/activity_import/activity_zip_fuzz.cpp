#include "activity_import/common/error.h"
#include "activity_import/fit/extraction.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vtc::activity::Bytes body(data, data + size);
    try {
        const vtc::activity::Bytes fit = vtc::activity::extract_fit(body);
        if (!vtc::activity::looks_like_fit(fit) || fit.size() > vtc::activity::kMaxFitBytes) {
            __builtin_trap(); // whatever comes out is one FIT file within the limit
        }
    } catch (const vtc::activity::Error&) {
    }
    return 0;
}
