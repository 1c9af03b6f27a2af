/*
 * Splits everything after the first byte into chunk texts at each 0xFF byte, and uses that first
 * byte's low bit as the join flag.
 */
#include "session/chunk_list.h"
#include "tests/fuzz/session/session_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no flag byte to read, so it is skipped.
    if (size < 1) {
        return 0;
    }
    const auto chunks = vtc::fuzz::split_chunks(data + 1, size - 1);
    vtc::EmbeddedChunkHeader header;
    std::vector<std::uint8_t> payload;
    // A successful join must yield exactly the header's stored size in payload bytes; any other
    // size traps.
    if (vtc::join_chunk_list(chunks, (data[0] & 1) != 0, header, payload) &&
        payload.size() != header.stored_size) {
        __builtin_trap();
    }
    return 0;
}
