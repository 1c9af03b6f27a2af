#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/fit/decode.h"
#include "tests/support/fit_writer.h"

namespace vtc::test {

inline fit::Activity decode_bytes(const std::vector<std::uint8_t>& bytes,
                                  const fit::DecodeLimits& limits = {}) {
    return fit::decode(limits, fit::ByteSpan{bytes.data(), bytes.size()});
}

// The error a decode throws, or none when it succeeds.
inline std::optional<fit::FITError> decode_error(const std::vector<std::uint8_t>& bytes,
                                                 const fit::DecodeLimits& limits = {}) {
    try {
        decode_bytes(bytes, limits);
    } catch (const fit::FITError& error) {
        return error;
    }
    return std::nullopt;
}

// Record messages (global 20) on local type 0 with a timestamp and a heart rate.
inline FitWriter simple_activity(int records = 1) {
    FitWriter writer;
    writer.define(0, 20, {{253, fit_type::uint32}, {3, fit_type::uint8}});
    for (int i = 0; i < records; ++i) {
        writer.message(0, {1000 + i, 120 + i});
    }
    return writer;
}

} // namespace vtc::test
