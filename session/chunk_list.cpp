/*
 * Splits a base64-encoded payload into fixed-size text chunks, with chunk 0 starting with a
 * '|'-separated header line, and reads such lists back. The header carries the format, chunk
 * count, sizes and two SHA-256 hex digests. parse_chunk_header checks that the count equals the
 * header plus encoded size divided into chunks, which build_chunk_list ensures by iterating until
 * the count it writes is the count needed. join_chunk_list checks every chunk length before
 * decoding, and the noexcept helpers read only chunk 0, turning any failure or exception into 0,
 * false or an empty string.
 */
#include "session/chunk_list.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

#include "platform/crypto/crypto.h"
#include "platform/encoding/base64.h"
#include "platform/encoding/hex.h"

namespace vtc {
namespace {

using platform::base64_length;

// Rounds up; 10 and 4 give 3. b must not be zero.
constexpr std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// Decimal field: no sign, no leading zero, not zero, at most `bound`.
bool parse_count(std::string_view field, std::uint64_t bound, std::uint64_t& out) {
    if (field.empty()) {
        return false;
    }
    if (field.size() > 1 && field[0] == '0') {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects before value*10+digit could pass bound. With bound 100: value 10 and digit 1
        // gives (99)/10 = 9, so 101 is rejected; digit 0 gives 10, so 100 passes.
        if (value > (bound - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    // Leading zeros are already refused, so only "0" itself arrives here.
    if (value == 0) {
        return false;
    }
    out = value;
    return true;
}

// What build_chunk_list writes for a format: magic, chunk size and chunk limit.
struct Format {
    const char* magic;
    std::uint64_t chunk_size;
    std::uint64_t max_count;
};

constexpr Format kFit2{"VTC-FIT-2", kFitChunkSize, kMaxFitChunks};
constexpr Format kWeather{"VTC-WEATHER-1", kWeatherChunkSize, kMaxWeatherChunks};

} // namespace

std::string sha256_hex(const std::uint8_t* data, std::size_t size) {
    // Any exception from the platform hash becomes a runtime_error.
    try {
        return platform::sha256_hex(std::span<const std::uint8_t>(data, size));
    } catch (...) {
        throw std::runtime_error("sha256");
    }
}

std::string sha256_hex(std::string_view text) {
    return sha256_hex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool parse_chunk_header(const std::string& chunk0, bool fit, EmbeddedChunkHeader& out) {
    // A first bound before the format, and with it the chunk size, is known.
    if (chunk0.empty() || chunk0.size() > kFitChunkSize) {
        return false;
    }
    const std::size_t lf = chunk0.find('\n');
    // The header line must end within the first 257 bytes.
    if (lf == std::string::npos || lf > 256) {
        return false;
    }

    std::array<std::string_view, 8> fields{};
    std::size_t field_count = 0;
    const std::string_view line(chunk0.data(), lf);
    std::size_t start = 0;
    // Splits on '|'. A ninth field fails, and the last field takes the rest of the line.
    while (true) {
        const std::size_t bar = line.find('|', start);
        if (field_count == fields.size()) {
            return false;
        }
        fields[field_count++] =
            line.substr(start, bar == std::string_view::npos ? bar : bar - start);
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }

    std::uint64_t max_count = 0;
    std::size_t hash_field = 0;
    if (fit) {
        // FIT-1 has 6 fields with digests at 4 and 5. FIT-2 has 7, with field 4 the literal text
        // build_chunk_list writes and digests at 5 and 6. Weather has 5, with digests at 3 and 4.
        if (field_count == 6 && fields[0] == "VTC-FIT-1") {
            out.chunk_size = kLegacyFitChunkSize;
            max_count = kMaxLegacyFitChunks;
            hash_field = 4;
        } else if (field_count == 7 && fields[0] == "VTC-FIT-2" && fields[4] == "16384") {
            out.chunk_size = kFitChunkSize;
            max_count = kMaxFitChunks;
            hash_field = 5;
        } else {
            return false;
        }
    } else {
        if (field_count != 5 || fields[0] != "VTC-WEATHER-1") {
            return false;
        }
        out.chunk_size = kWeatherChunkSize;
        max_count = kMaxWeatherChunks;
        hash_field = 3;
    }
    // Chunk 0 may not exceed its own format's chunk size.
    if (chunk0.size() > out.chunk_size) {
        return false;
    }

    if (!parse_count(fields[1], max_count, out.chunk_count)) {
        return false;
    }
    if (fit) {
        if (!parse_count(fields[2], kMaxFitRawSize, out.raw_size)) {
            return false;
        }
        if (!parse_count(fields[3], kMaxFitStoredSize, out.stored_size)) {
            return false;
        }
    } else {
        if (!parse_count(fields[2], kMaxWeatherPayloadSize, out.raw_size)) {
            return false;
        }
        // Weather payloads are stored without change, so both sizes are equal.
        out.stored_size = out.raw_size;
    }
    out.content_sha256.assign(fields[hash_field]);
    out.source_sha256.assign(fields[hash_field + 1]);
    if (!platform::is_sha256_hex(out.content_sha256) ||
        !platform::is_sha256_hex(out.source_sha256)) {
        return false;
    }

    // The header length includes the newline.
    out.header_length = lf + 1;
    const std::uint64_t total = out.header_length + base64_length(out.stored_size);
    // The declared count must be the exact number of chunks the header plus encoded payload fill.
    return out.chunk_count == ceil_div(total, out.chunk_size);
}

bool build_chunk_list(bool fit, std::uint64_t raw_size, const std::vector<std::uint8_t>& payload,
                      const std::string& content_sha256, const std::string& source_sha256,
                      std::vector<std::string>& out) {
    // An empty payload would give a list that no reader accepts.
    if (payload.empty() || raw_size == 0) {
        return false;
    }
    const Format& format = fit ? kFit2 : kWeather;
    const std::string text = platform::base64_encode(payload);

    // The header's length depends on the digits of count, so this repeats until the count needed
    // equals the count written, for example when going from 9 to 10 chunks adds a digit.
    std::uint64_t count = 1;
    std::string header;
    while (true) {
        header.clear();
        header.append(format.magic);
        header.push_back('|');
        header.append(std::to_string(count));
        header.push_back('|');
        header.append(std::to_string(raw_size));
        if (fit) {
            header.push_back('|');
            header.append(std::to_string(payload.size()));
            header.append("|16384");
        }
        header.push_back('|');
        header.append(content_sha256);
        header.push_back('|');
        header.append(source_sha256);
        header.push_back('\n');
        const std::uint64_t needed = ceil_div(header.size() + text.size(), format.chunk_size);
        // A payload needing more chunks than the format allows fails.
        if (needed > format.max_count) {
            return false;
        }
        if (needed == count) {
            break;
        }
        count = needed;
    }

    std::vector<std::string> chunks;
    chunks.reserve(static_cast<std::size_t>(count));
    const std::size_t chunk_size = static_cast<std::size_t>(format.chunk_size);
    // Chunk 0 starts with the header, which is always shorter than a chunk.
    std::string first = header;
    // Chunk 0 is filled to a full chunk or to the end of the text.
    const std::size_t head_take = std::min(chunk_size - header.size(), text.size());
    first.append(text, 0, head_take);
    chunks.push_back(std::move(first));
    // The remaining text goes in whole chunks; only the last may be shorter.
    for (std::size_t pos = head_take; pos < text.size(); pos += chunk_size) {
        chunks.push_back(text.substr(pos, chunk_size));
    }
    out = std::move(chunks);
    return true;
}

bool check_stored_chunks(const std::vector<std::string>& chunks, bool fit, std::string_view absent,
                         std::string& error) {
    // Too many chunks fails without setting error.
    if (chunks.size() > (fit ? kMaxFitChunks : kMaxWeatherChunks)) {
        return false;
    }
    // all_of holds on an empty list as well, so no chunks also reports absent.
    if (std::all_of(chunks.begin(), chunks.end(),
                    [](const auto& chunk) { return chunk.empty(); })) {
        error.assign(absent);
        return false;
    }
    return true;
}

bool join_chunk_list(const std::vector<std::string>& chunks, bool fit, EmbeddedChunkHeader& header,
                     std::vector<std::uint8_t>& payload) {
    const std::uint64_t max_count = fit ? kMaxFitChunks : kMaxWeatherChunks;
    if (chunks.empty() || chunks.size() > max_count) {
        return false;
    }
    if (!parse_chunk_header(chunks[0], fit, header)) {
        return false;
    }
    if (header.chunk_count != chunks.size()) {
        return false;
    }

    const std::uint64_t total = header.header_length + base64_length(header.stored_size);
    const std::size_t count = chunks.size();
    // Every chunk but the last must be exactly the chunk size.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (chunks[i].size() != header.chunk_size) {
            return false;
        }
    }
    // The last chunk must hold exactly what remains of the total.
    if (chunks[count - 1].size() != total - header.chunk_size * (count - 1)) {
        return false;
    }

    std::string text;
    text.reserve(static_cast<std::size_t>(total));
    for (const auto& chunk : chunks) {
        text.append(chunk);
    }
    // The header is skipped, and the decoded size must be stored_size.
    return platform::base64_decode(
        std::string_view(text).substr(static_cast<std::size_t>(header.header_length)),
        static_cast<std::size_t>(header.stored_size), payload);
}

std::uint64_t fit_chunk_count(const std::string& chunk0) noexcept {
    try {
        EmbeddedChunkHeader header;
        // FIT-1 headers are bounded by their own limit, so this test applies the FIT-2 limit to
        // them too.
        if (!parse_chunk_header(chunk0, true, header) || header.chunk_count > kMaxFitChunks) {
            return 0;
        }
        return header.chunk_count;
    } catch (...) {
        return 0;
    }
}

bool fit_chunks_too_large(const std::string& chunk0) noexcept {
    try {
        EmbeddedChunkHeader header;
        // True only for a valid header whose count passes its own format's limit but exceeds the
        // FIT-2 one.
        return parse_chunk_header(chunk0, true, header) && header.chunk_count > kMaxFitChunks;
    } catch (...) {
        return false;
    }
}

std::string embedded_fit_sha256(const std::string& chunk0, const std::string& path) noexcept {
    try {
        EmbeddedChunkHeader header;
        if (!parse_chunk_header(chunk0, true, header)) {
            return {};
        }
        // A non-empty path must be at most 32768 bytes, contain no NUL, and hash to the header's
        // source digest.
        if (!path.empty()) {
            if (path.size() > 32768 || path.find('\0') != std::string::npos) {
                return {};
            }
            if (sha256_hex(path) != header.source_sha256) {
                return {};
            }
        }
        return header.content_sha256;
    } catch (...) {
        return {};
    }
}

std::uint64_t weather_chunk_count(const std::string& chunk0) noexcept {
    try {
        EmbeddedChunkHeader header;
        // Returns 0 for any header that fails to parse.
        return parse_chunk_header(chunk0, false, header) ? header.chunk_count : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace vtc
