/*
 * Exercises the weather embedding round trip. embed_weather checks a record list and encodes it
 * into text chunks tied to a FIT hash. restore_weather_chunks checks those chunks against a FIT
 * hash and decodes them back. validate_weather_records holds the per-record and per-list rules
 * that both sides share. Tests build lists with hours(), or build binary payloads by hand and wrap
 * them with list_of(), so restore can be fed payloads that pass the chunk checks but break a
 * record rule. Error texts are compared word for word, and a failure must also empty the output
 * chunks or leave the restored pointer null.
 */
#include "session/embedded_weather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "session/chunk_list.h"

namespace vtc {
namespace {

// Messages are compared exactly with the error output, so a change of wording in the code under
// test breaks these tests.
const char* const kDamaged = "Embedded weather data is invalid or damaged.";
const char* const kForeign = "Embedded weather data belongs to a different FIT.";
const char* const kTooLarge = "Weather data exceeds project embedding capacity.";
// Two lower-case hex FIT hashes that the weather list is tied to; restore compares them exactly,
// as the upper-case and empty cases below show.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kOtherSha = "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";

std::vector<WeatherRecord> hours(std::size_t count, const std::string& condition = "Clouds") {
    std::vector<WeatherRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
        records.push_back({1700000000.0 + 3600.0 * static_cast<double>(i),
                           static_cast<std::int32_t>(i % 30), 50, condition});
    }
    return records;
}

TEST(EmbeddedWeather, WritesTheExactListAndRestoresIt) {
    const std::vector<WeatherRecord> records = {{1700000000.0, 12, 80, "Rain"}};
    std::vector<std::string> chunks;
    // Seeded with text so the check below proves that a successful embed clears the error.
    std::string error = "stale";
    ASSERT_TRUE(embed_weather(records, kEmptySha, chunks, error));
    EXPECT_EQ(error, "");
    ASSERT_EQ(chunks.size(), 1u);
    // The exact text pins the chunk format: a header line ending in the FIT hash, a newline, then
    // the encoded payload, so any change to the encoding shows up here.
    EXPECT_EQ(chunks[0], "VTC-WEATHER-1|1|28|"
                         "b4d41f0d4d0e4ad318716ff7a28cc920dc0c0313f4a74bff650e76c7bceddf6c|" +
                             kEmptySha + "\nAQAAAAAAAED8VNlBDAAAAFAAAAAEAAAAUmFpbg==");

    std::shared_ptr<const std::vector<WeatherRecord>> out;
    ASSERT_TRUE(restore_weather_chunks(chunks, kEmptySha, out, error)) << error;
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].time, 1700000000.0);
    EXPECT_EQ((*out)[0].temperature, 12);
    EXPECT_EQ((*out)[0].humidity, 80);
    EXPECT_EQ((*out)[0].condition, "Rain");
}

TEST(EmbeddedWeather, RoundTripsEdgeValues) {
    // 2048 records is the largest list the rules accept, and empty conditions are allowed, so this
    // list sits exactly at the size limit.
    auto records = hours(2048, "");
    // Lowest time, coldest temperature and lowest humidity the rules allow, with multi-byte UTF-8
    // characters in the condition.
    records.front() = {0.0, -100, 0, "Sch\xc3\xb6n \xc2\x85"};
    // Latest time, hottest temperature, full humidity and a condition of exactly 1024 bytes, the
    // longest accepted.
    records.back() = {253402300799.0, 100, 100, std::string(1024, 'x')};
    std::vector<std::string> chunks;
    std::string error;
    ASSERT_TRUE(embed_weather(records, kOtherSha, chunks, error)) << error;
    std::shared_ptr<const std::vector<WeatherRecord>> out;
    ASSERT_TRUE(restore_weather_chunks(chunks, kOtherSha, out, error)) << error;
    ASSERT_EQ(out->size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ((*out)[i].time, records[i].time);
        EXPECT_EQ((*out)[i].temperature, records[i].temperature);
        EXPECT_EQ((*out)[i].humidity, records[i].humidity);
        EXPECT_EQ((*out)[i].condition, records[i].condition);
    }
}

TEST(EmbeddedWeather, RecordRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        WeatherRecord record;
        bool valid;
    } cases[] = {
        {"plain", {10.0, 5, 5, "Rain"}, true},
        {"accented and U+0085", {10.0, 5, 5, "Pluie l\xc3\xa9g\xc3\xa8re \xc2\x85"}, true},
        {"four-byte character", {10.0, 5, 5, "\xf0\x9f\x8c\xa7"}, true},
        {"negative time", {-1.0, 5, 5, ""}, false},
        {"NaN time", {nan, 5, 5, ""}, false},
        {"time after year 9999", {253402300800.0, 5, 5, ""}, false},
        {"too cold", {10.0, -101, 5, ""}, false},
        {"too hot", {10.0, 101, 5, ""}, false},
        {"negative humidity", {10.0, 5, -1, ""}, false},
        {"humidity above 100", {10.0, 5, 101, ""}, false},
        {"tab", {10.0, 5, 5, "a\tb"}, false},
        {"DEL", {10.0, 5, 5, "a\x7f"}, false},
        {"overlong", {10.0, 5, 5, "\xc0\x80"}, false},
        {"surrogate", {10.0, 5, 5, "\xed\xa0\x80"}, false},
        {"above U+10FFFF", {10.0, 5, 5, "\xf4\x90\x80\x80"}, false},
        {"truncated", {10.0, 5, 5, "\xe2\x82"}, false},
        {"1025 bytes", {10.0, 5, 5, std::string(1025, 'a')}, false},
    };
    // Each case is checked as a one-record list, so only that record's fields decide the result.
    for (const auto& c : cases) {
        EXPECT_EQ(validate_weather_records({c.record}), c.valid) << c.name;
    }
    // An empty list and a list of 2049 records are refused, and two records with the same time are
    // refused even though each is valid on its own.
    EXPECT_FALSE(validate_weather_records({}));
    EXPECT_TRUE(validate_weather_records(hours(2048)));
    EXPECT_FALSE(validate_weather_records(hours(2049)));
    auto same_time = hours(2);
    same_time[1].time = same_time[0].time;
    EXPECT_FALSE(validate_weather_records(same_time));

    // Pre-filled so the check proves that a failed embed leaves no chunks behind.
    std::vector<std::string> chunks = {"keep"};
    std::string error;
    EXPECT_FALSE(embed_weather({}, kEmptySha, chunks, error));
    EXPECT_EQ(error, kDamaged);
    EXPECT_TRUE(chunks.empty());
    // A malformed FIT hash is reported as damaged data rather than as a different FIT.
    EXPECT_FALSE(embed_weather(hours(1), "E3B0", chunks, error));
    EXPECT_EQ(error, kDamaged);
}

TEST(EmbeddedWeather, CapacityEndsAtSixteenChunks) {
    // 46 conditions of 1024 bytes and one of n give a payload of 48048 + n bytes;
    // 49035 is the largest whose list fits into 16 chunks.
    auto records = hours(47, std::string(1024, 'c'));
    records.back().condition.assign(987, 'c');
    std::vector<std::string> chunks;
    std::string error;
    ASSERT_TRUE(embed_weather(records, kEmptySha, chunks, error)) << error;
    EXPECT_EQ(chunks.size(), 16u);

    // One byte more than the largest list that fits; the failure must also empty the chunks filled
    // by the previous call.
    records.back().condition.push_back('c');
    EXPECT_FALSE(embed_weather(records, kEmptySha, chunks, error));
    EXPECT_EQ(error, kTooLarge);
    EXPECT_TRUE(chunks.empty());

    // 48 records with full-length conditions also exceed capacity.
    EXPECT_FALSE(embed_weather(hours(48, std::string(1024, 'c')), kEmptySha, chunks, error));
    EXPECT_EQ(error, kTooLarge);
}

// Wraps a hand-made payload into a list that the join accepts.
std::vector<std::string> list_of(const std::vector<std::uint8_t>& payload) {
    // Passes the payload's own hash so the chunk checks succeed and restore goes on to parse the
    // payload, tied to kEmptySha.
    std::vector<std::string> chunks;
    build_chunk_list(false, payload.size(), payload, sha256_hex(payload.data(), payload.size()),
                     kEmptySha, chunks);
    return chunks;
}

// Writes a little-endian payload: a 4-byte count, then for each record an 8-byte time (100 + i), a
// 4-byte temperature, a 4-byte humidity, a 4-byte length of 2 and the bytes "ok". count and
// records are separate arguments so the stored count can disagree with the records written;
// payload_of(1, 1) is 4 + 22 = 26 bytes.
std::vector<std::uint8_t> payload_of(std::uint32_t count, std::uint32_t records,
                                     std::uint32_t humidity = 50, std::int32_t temperature = 5) {
    std::vector<std::uint8_t> p;
    // Appends the n lowest bytes of v, least significant first.
    auto put = [&p](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) {
            p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    put(count, 4);
    for (std::uint32_t i = 0; i < records; ++i) {
        put(std::bit_cast<std::uint64_t>(100.0 + i), 8);
        put(static_cast<std::uint32_t>(temperature), 4);
        put(humidity, 4);
        put(2, 4);
        p.push_back('o');
        p.push_back('k');
    }
    return p;
}

TEST(EmbeddedWeather, RestoreRefusals) {
    std::vector<std::string> good;
    std::string error;
    ASSERT_TRUE(embed_weather(hours(3), kEmptySha, good, error));
    auto changed = good;
    // Flips the low bit of a character near the end of chunk 0, inside the encoded payload, so the
    // payload no longer matches its hash.
    changed[0][changed[0].size() - 6] ^= 1;
    // Two valid records followed by one byte that no record accounts for.
    auto trailing = payload_of(2, 2);
    trailing.push_back(0);

    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::string fit_sha;
        const char* error;
    } cases[] = {
        {"other FIT", good, kOtherSha, kForeign},
        {"upper-case FIT hash", good,
         "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", kForeign},
        {"empty FIT hash", good, "", kForeign},
        {"payload changed", changed, kEmptySha, kDamaged},
        {"no chunks", {}, kEmptySha, "Embedded weather data is absent."},
        {"empty chunks", std::vector<std::string>(16), kEmptySha,
         "Embedded weather data is absent."},
        {"17 chunks", std::vector<std::string>(17, "A"), kEmptySha, kDamaged},
        {"FIT list",
         {"VTC-FIT-2|1|10|11|16384|" + kOtherSha + "|" + kEmptySha + "\noDAxMjM0NTY3ODk="},
         kEmptySha,
         kDamaged},
        {"count above records", list_of(payload_of(3, 2)), kEmptySha, kDamaged},
        {"leftover byte", list_of(trailing), kEmptySha, kDamaged},
        {"zero count", list_of(payload_of(0, 1)), kEmptySha, kDamaged},
        {"humidity 101 stored", list_of(payload_of(1, 1, 101)), kEmptySha, kDamaged},
        {"temperature -101 stored", list_of(payload_of(1, 1, 50, -101)), kEmptySha, kDamaged},
    };
    for (const auto& c : cases) {
        std::shared_ptr<const std::vector<WeatherRecord>> out;
        // Every refusal must leave out null, so no partial list escapes.
        EXPECT_FALSE(restore_weather_chunks(c.chunks, c.fit_sha, out, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
    std::shared_ptr<const std::vector<WeatherRecord>> out;
    // The well-formed two-record payload restores, so each refusal above comes from the one field
    // its case changes.
    EXPECT_TRUE(restore_weather_chunks(list_of(payload_of(2, 2)), kEmptySha, out, error)) << error;
}

} // namespace
} // namespace vtc
