#include "session/chunk_list.h"
#include "session/embedded_weather.h"
#include "tests/fuzz/session/session_fuzz_input.h"

// Mode 0 wraps the input as a payload into a list with the right hashes, so
// that the record reader is reached; any other mode reads chunk texts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string fit_sha(64, 'a');
    if (size < 1) {
        return 0;
    }
    std::vector<std::string> chunks;
    if (data[0] == 0) {
        const std::vector<std::uint8_t> payload(data + 1, data + size);
        vtc::build_chunk_list(false, payload.size(), payload,
                              vtc::sha256_hex(payload.data(), payload.size()), fit_sha, chunks);
    } else {
        chunks = vtc::fuzz::split_chunks(data + 1, size - 1);
    }
    std::shared_ptr<const std::vector<vtc::WeatherRecord>> out;
    std::string error;
    if (vtc::restore_weather_chunks(chunks, fit_sha, out, error) &&
        !vtc::validate_weather_records(*out)) {
        __builtin_trap();
    }
    return 0;
}
