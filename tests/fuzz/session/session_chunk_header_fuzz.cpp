/*
 * Feeds the input, read as the first chunk's text, to the header parser with the fit flag both set
 * and clear, then to the count, size, hash and weather-count helpers; only crashes count.
 */
#include "session/chunk_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string chunk0(reinterpret_cast<const char*>(data), size);
    for (const bool fit : {true, false}) {
        vtc::EmbeddedChunkHeader header;
        vtc::parse_chunk_header(chunk0, fit, header);
    }
    vtc::fit_chunk_count(chunk0);
    vtc::fit_chunks_too_large(chunk0);
    vtc::embedded_fit_sha256(chunk0, "/fuzz/ride.fit");
    vtc::weather_chunk_count(chunk0);
    return 0;
}
