#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/fit/base_types.h"
#include "core/fit/decode.h"

// The first byte picks the limits so that mutated files get past the checksums; the rest is
// the FIT input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    vtc::fit::DecodeLimits limits;
    limits.verify_crc = (flags & 0x01) != 0;
    if ((flags & 0x02) != 0) {
        limits.max_messages = 1 + (flags >> 2);
    }
    const vtc::fit::ByteSpan input{data + 1, size - 1};
    try {
        const vtc::fit::Activity activity = vtc::fit::decode(limits, input);
        if (activity.records.empty()) {
            std::abort();
        }
    } catch (const vtc::fit::FITError&) {
    }
    for (std::uint8_t type = 0; type < 20; ++type) {
        (void)vtc::fit::read_number(input, type, (flags & 0x80) != 0);
    }
    return 0;
}
