// Chunk lists: a header line plus the base64 text of a payload, cut into
// fixed-size text chunks so that byte data fits into host string parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtc {

// Parsed header line of a chunk list. Sizes in bytes, lengths in characters.
struct EmbeddedChunkHeader {
    std::uint64_t chunk_count = 0;
    std::uint64_t raw_size = 0;      // uncompressed FIT bytes, or the weather payload
    std::uint64_t stored_size = 0;   // bytes behind the base64 text
    std::uint64_t header_length = 0; // header line including its line feed
    std::uint64_t chunk_size = 0;    // characters per full chunk
    std::string content_sha256;
    std::string source_sha256;
};

inline constexpr std::uint64_t kFitChunkSize = 16384;
inline constexpr std::uint64_t kLegacyFitChunkSize = 4096;
inline constexpr std::uint64_t kWeatherChunkSize = 4096;
inline constexpr std::uint64_t kMaxFitChunks = 256;
inline constexpr std::uint64_t kMaxLegacyFitChunks = 1024;
inline constexpr std::uint64_t kMaxWeatherChunks = 16;
inline constexpr std::uint64_t kMaxFitRawSize = 134217728;  // 128 MiB
inline constexpr std::uint64_t kMaxFitStoredSize = 3145728; // 3 MiB
inline constexpr std::uint64_t kMaxWeatherPayloadSize = 65536;

// SHA-256 of `size` bytes as 64 lower-case hex digits. Throws
// std::runtime_error("sha256") when the hash provider fails.
std::string sha256_hex(const std::uint8_t* data, std::size_t size);
std::string sha256_hex(std::string_view text);

// fit true accepts "VTC-FIT-2" and "VTC-FIT-1", false "VTC-WEATHER-1".
// On false `out` may be partly filled and means nothing.
bool parse_chunk_header(const std::string& chunk0, bool fit, EmbeddedChunkHeader& out);

// Writes a "VTC-FIT-2" list (fit) or a "VTC-WEATHER-1" list. Hashes are taken
// as given. On false (too many chunks, empty payload) `out` is untouched.
bool build_chunk_list(bool fit, std::uint64_t raw_size, const std::vector<std::uint8_t>& payload,
                      const std::string& content_sha256, const std::string& source_sha256,
                      std::vector<std::string>& out);

// What every restore checks first: more chunks than a list of its kind can have is damage (false,
// `error` left as the caller set it), and a list without any text means nothing was stored
// (false, `error` set to `absent`). Throws only when memory runs out.
bool check_stored_chunks(const std::vector<std::string>& chunks, bool fit, std::string_view absent,
                         std::string& error);

// Checks every chunk length and decodes the stored payload. On true `payload`
// holds exactly header.stored_size bytes.
bool join_chunk_list(const std::vector<std::string>& chunks, bool fit, EmbeddedChunkHeader& header,
                     std::vector<std::uint8_t>& payload);

// Header queries on chunk 0; none of them throws.
// Chunk count of a readable FIT header, 0 when unreadable or above 256.
std::uint64_t fit_chunk_count(const std::string& chunk0) noexcept;
// True for a readable FIT header announcing more than 256 chunks.
bool fit_chunks_too_large(const std::string& chunk0) noexcept;
// The content hash of a readable FIT header whose source hash matches the
// path's SHA-256 (any source when the path is empty); else empty.
std::string embedded_fit_sha256(const std::string& chunk0, const std::string& path) noexcept;
// Chunk count of a readable weather header, else 0.
std::uint64_t weather_chunk_count(const std::string& chunk0) noexcept;

} // namespace vtc
