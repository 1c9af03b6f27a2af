#include "session/chunk_list.h"
#include "session/embedded_fit.h"
#include "tests/fuzz/session/session_fuzz_input.h"

// Mode 0 wraps the input as an LZ4 block into a list with the right source
// hash, so that the decompression and the content check are reached; any other
// mode reads the input as chunk texts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/fuzz/ride.fit";
    if (size < 4) {
        return 0;
    }
    std::vector<std::string> chunks;
    if (data[0] == 0) {
        const std::uint64_t raw = ((std::uint64_t{data[1]} << 8) | data[2]) + 1;
        const std::vector<std::uint8_t> block(data + 3, data + size);
        vtc::build_chunk_list(true, raw, block, vtc::sha256_hex(data, size), vtc::sha256_hex(path),
                              chunks);
    } else {
        chunks = vtc::fuzz::split_chunks(data + 1, size - 1);
    }
    std::shared_ptr<vtc::EmbeddedFIT> out;
    std::string error;
    vtc::restore_fit_chunks(chunks, path, out, error);
    return 0;
}
