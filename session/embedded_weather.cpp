/*
 * Encodes weather records into a little-endian byte payload bound to a FIT's SHA-256, turns it
 * into a weather chunk list, and reads such a list back into records. embed_weather validates,
 * encodes and hashes. restore_weather_chunks joins the chunks, checks the source and content
 * hashes, decodes each record with bounds checks, and finally re-runs validate_weather_records on
 * the result. The payload is a 4-byte record count, then for each record 8 bytes of the time's
 * bits, 4 of temperature, 4 of humidity, 4 of condition length, and the condition bytes.
 */
#include "session/embedded_weather.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/encoding/hex.h"
#include "platform/encoding/utf8.h"
#include "session/chunk_list.h"

namespace vtc {
namespace {

constexpr const char* kDamaged = "Embedded weather data is invalid or damaged.";
constexpr const char* kAbsent = "Embedded weather data is absent.";
constexpr const char* kForeign = "Embedded weather data belongs to a different FIT.";
constexpr const char* kTooLarge = "Weather data exceeds project embedding capacity.";

constexpr double kMaxTime = 253402300799.0;
// 8 time bytes + 4 temperature + 4 humidity + 4 length = 20 bytes ahead of each condition text.
constexpr std::size_t kRecordFixedBytes = 20;

void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Reads `bytes` little-endian bytes at `pos` when that many remain.
bool read_le(const std::vector<std::uint8_t>& in, std::size_t& pos, int bytes,
             std::uint64_t& value) {
    // Callers keep pos within in.size(), so the subtraction cannot wrap. With 3 bytes left, a
    // 4-byte read fails and leaves both pos and value unchanged.
    if (in.size() - pos < static_cast<std::size_t>(bytes)) {
        return false;
    }
    value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= std::uint64_t{in[pos + i]} << (8 * i);
    }
    pos += static_cast<std::size_t>(bytes);
    return true;
}

// The byte limit is checked before decoding. Each code point must then decode and be neither below
// 0x20 nor 0x7F, so tabs and line feeds are rejected too; an empty text passes.
bool is_condition_text(std::string_view text) {
    if (text.size() > kMaxWeatherConditionBytes) {
        return false;
    }
    std::size_t pos = 0;
    char32_t code_point = 0;
    while (pos < text.size()) {
        if (!platform::decode_utf8_char(text, pos, code_point) || code_point < 0x20 ||
            code_point == 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

bool validate_weather_records(const std::vector<WeatherRecord>& records) {
    if (records.empty() || records.size() > kMaxWeatherRecords) {
        return false;
    }
    // Starting below every finite value lets the first record take any time in range. The test
    // `!(time > previous)` rejects equal times as well as falling ones.
    double previous = -INFINITY;
    for (const auto& record : records) {
        if (!std::isfinite(record.time) || record.time < 0.0 || record.time > kMaxTime) {
            return false;
        }
        if (!(record.time > previous)) {
            return false;
        }
        previous = record.time;
        if (record.temperature < -100 || record.temperature > 100) {
            return false;
        }
        // The unsigned cast turns a negative humidity into a large value, so one comparison covers
        // both ends.
        if (static_cast<std::uint32_t>(record.humidity) > 100u) {
            return false;
        }
        if (!is_condition_text(record.condition)) {
            return false;
        }
    }
    return true;
}

bool embed_weather(const std::vector<WeatherRecord>& records, const std::string& fit_sha256,
                   std::vector<std::string>& chunks, std::string& error) noexcept {
    try {
        chunks.clear();
        error = kDamaged;
        if (!platform::is_sha256_hex(fit_sha256) || !validate_weather_records(records)) {
            return false;
        }

        std::vector<std::uint8_t> payload;
        // Reserves the size limit plus one maximal record, because the size check runs only after
        // a record is appended and may overshoot by that much.
        payload.reserve(kMaxWeatherPayloadBytes + kRecordFixedBytes + kMaxWeatherConditionBytes);
        append_le(payload, records.size(), 4);
        for (const auto& record : records) {
            // bit_cast stores the exact bits of the double, so the restored time equals the
            // original.
            append_le(payload, std::bit_cast<std::uint64_t>(record.time), 8);
            // A negative temperature is written as its two's-complement pattern, so -5 becomes
            // 0xFFFFFFFB.
            append_le(payload, static_cast<std::uint32_t>(record.temperature), 4);
            append_le(payload, static_cast<std::uint32_t>(record.humidity), 4);
            append_le(payload, record.condition.size(), 4);
            payload.insert(payload.end(), record.condition.begin(), record.condition.end());
            // This is checked after each record, so records that pass validation can still be too
            // large. For example, 2048 records with 4-byte conditions need 4 + 2048 × 24 = 49156
            // bytes, which is over 49152.
            if (payload.size() > kMaxWeatherPayloadBytes) {
                error = kTooLarge;
                return false;
            }
        }
        const std::string content = sha256_hex(payload.data(), payload.size());
        // The FIT hash becomes the source hash that restore compares.
        if (!build_chunk_list(false, payload.size(), payload, content, fit_sha256, chunks)) {
            chunks.clear();
            error = kTooLarge;
            return false;
        }
        error.clear();
        return true;
    } catch (...) {
        chunks.clear();
        // The assignment is guarded again because copying the message can itself throw when memory
        // runs out.
        try {
            error = kDamaged;
        } catch (...) {
        }
        return false;
    }
}

bool restore_weather_chunks(const std::vector<std::string>& chunks, const std::string& fit_sha256,
                            std::shared_ptr<const std::vector<WeatherRecord>>& out,
                            std::string& error) noexcept {
    out.reset();
    try {
        error = kDamaged;
        if (!check_stored_chunks(chunks, false, kAbsent, error)) {
            return false;
        }
        EmbeddedChunkHeader header;
        std::vector<std::uint8_t> payload;
        // Joining happens before the FIT match is checked, so a list that is both damaged and
        // foreign reports damage.
        if (!join_chunk_list(chunks, false, header, payload)) {
            return false;
        }
        if (!platform::is_sha256_hex(fit_sha256) || fit_sha256 != header.source_sha256) {
            error = kForeign;
            return false;
        }
        if (sha256_hex(payload.data(), payload.size()) != header.content_sha256) {
            return false;
        }

        std::size_t pos = 0;
        std::uint64_t count = 0;
        if (!read_le(payload, pos, 4, count)) {
            return false;
        }
        // read_le succeeded, so the payload holds at least 4 bytes. The count may not exceed what
        // the remaining bytes could hold at 20 bytes each: 44 bytes allow at most 2 records. This
        // keeps the reserve below bounded by the data.
        if (count < 1 || count > kMaxWeatherRecords ||
            count > (payload.size() - 4) / kRecordFixedBytes) {
            return false;
        }

        auto records = std::make_shared<std::vector<WeatherRecord>>();
        records->reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t time_bits = 0, temperature = 0, humidity = 0, length = 0;
            if (payload.size() - pos < kRecordFixedBytes) {
                return false;
            }
            // These reads are not checked, because the 20 fixed bytes were confirmed just above.
            read_le(payload, pos, 8, time_bits);
            read_le(payload, pos, 4, temperature);
            read_le(payload, pos, 4, humidity);
            read_le(payload, pos, 4, length);
            if (length > kMaxWeatherConditionBytes || length > payload.size() - pos) {
                return false;
            }
            // Reads the low 32 bits as signed, reversing the encoding, so 0xFFFFFFFB becomes -5.
            const auto signed_temperature =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(temperature));
            if (humidity > 100 || signed_temperature < -100 || signed_temperature > 100) {
                return false;
            }
            WeatherRecord record;
            record.time = std::bit_cast<double>(time_bits);
            record.temperature = signed_temperature;
            record.humidity = static_cast<std::int32_t>(humidity);
            record.condition.assign(reinterpret_cast<const char*>(payload.data() + pos),
                                    static_cast<std::size_t>(length));
            pos += static_cast<std::size_t>(length);
            records->push_back(std::move(record));
        }
        // Bytes left after the last record are damage. The final validation adds what the loop
        // does not check, such as rising finite times and the condition text rules.
        if (pos != payload.size() || !validate_weather_records(*records)) {
            return false;
        }
        out = std::move(records);
        error.clear();
        return true;
    } catch (...) {
        out.reset();
        try {
            error = kDamaged;
        } catch (...) {
        }
        return false;
    }
}

} // namespace vtc
