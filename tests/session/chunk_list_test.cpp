/*
 * Tests the text chunk lists that carry a compressed payload inside a project. build_chunk_list
 * writes a header line followed by the payload's base64 across fixed-size chunks, and
 * join_chunk_list checks and decodes them. parse_chunk_header and the query functions read chunk 0
 * on its own. Two current formats appear: VTC-FIT-2, whose header holds its chunk size of 16384,
 * and VTC-WEATHER-1, with 4096-character chunks. The legacy VTC-FIT-1 header is only read. The
 * hashes are passed in as lowercase hex, and neither building nor joining compares them with the
 * data.
 */
#include "session/chunk_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtc {
namespace {

// As the first test asserts, kHashA is the digest of "0123456789" and kHashB is the digest of the
// text "/tmp/a.fit". The other tests use them as the content and source hashes.
const std::string kHashA = "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";
const std::string kHashB = "1e71e68f14e84414cbbc37e8972ee386cb0e70ff3a570829be99eba736440d92";

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex("0123456789"), kHashA);
    EXPECT_EQ(sha256_hex("/tmp/a.fit"), kHashB);
    // A null pointer with zero length is accepted and hashes as empty input.
    EXPECT_EQ(sha256_hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ChunkList, BuildsTheExactFitListAndJoinsIt) {
    // A single LZ4 block: token 0xA0 (10 literals, no match) followed by the ten digits. That is
    // 11 bytes, so the raw size is 10 and the stored size is 11.
    const std::vector<std::uint8_t> block = {0xA0, '0', '1', '2', '3', '4',
                                             '5',  '6', '7', '8', '9'};
    std::vector<std::string> chunks;
    ASSERT_TRUE(build_chunk_list(true, 10, block, kHashA, kHashB, chunks));
    ASSERT_EQ(chunks.size(), 1u);
    // The header line is 154 characters and is followed by the 16 base64 characters of the 11
    // bytes, far below 16384, so one chunk holds everything.
    EXPECT_EQ(chunks[0], "VTC-FIT-2|1|10|11|16384|" + kHashA + "|" + kHashB + "\noDAxMjM0NTY3ODk=");

    EmbeddedChunkHeader header;
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(join_chunk_list(chunks, true, header, payload));
    EXPECT_EQ(payload, block);
    EXPECT_EQ(header.raw_size, 10u);
    EXPECT_EQ(header.stored_size, 11u);
    EXPECT_EQ(header.chunk_size, 16384u);
    // header_length includes the line feed, so it is the offset where the base64 begins.
    EXPECT_EQ(header.header_length, chunks[0].find('\n') + 1);
    EXPECT_EQ(header.content_sha256, kHashA);
    EXPECT_EQ(header.source_sha256, kHashB);
}

TEST(ChunkList, CountGrowsWhenTheHeaderSpillsIntoAnotherChunk) {
    // With the count written as 1 the text fills exactly 10 weather chunks;
    // writing 10 lengthens the header by one character.
    const std::vector<std::uint8_t> payload(30606, 0x5A);
    std::vector<std::string> chunks;
    // 30606 bytes make 4 × 10202 = 40808 base64 characters. The header with count 1 is 152
    // characters, and 152 + 40808 = 40960 = 10 × 4096. With count 10 or 11 the header is 153
    // characters, which gives 11 chunks with one character in the last.
    ASSERT_TRUE(build_chunk_list(false, payload.size(), payload, kHashA, kHashB, chunks));
    ASSERT_EQ(chunks.size(), 11u);
    EXPECT_EQ(chunks.back().size(), 1u);
    EXPECT_EQ(chunks[0].rfind("VTC-WEATHER-1|11|30606|", 0), 0u);
    // Every chunk except the last must be exactly the chunk size.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].size(), 4096u);
    }
    EmbeddedChunkHeader header;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(join_chunk_list(chunks, false, header, out));
    EXPECT_EQ(out, payload);
}

TEST(ChunkList, BuilderFailureLeavesTheOutputAlone) {
    // chunks holds a sentinel value, and each refused build below must leave it as it was.
    std::vector<std::string> chunks = {"keep"};
    EXPECT_FALSE(build_chunk_list(false, 65536, std::vector<std::uint8_t>(65536, 1), kHashA, kHashB,
                                  chunks));
    // 3145729 stored bytes is one over the stored-size bound that the "stored size one above"
    // header case refuses.
    EXPECT_FALSE(build_chunk_list(true, 134217728, std::vector<std::uint8_t>(3145729, 1), kHashA,
                                  kHashB, chunks));
    // An empty block is refused even though a raw size is given.
    EXPECT_FALSE(build_chunk_list(true, 1, {}, kHashA, kHashB, chunks));
    EXPECT_EQ(chunks, std::vector<std::string>{"keep"});
}

// Takes the fields as strings so that cases can inject leading zeros, signs and spaces around the
// fixed hashes.
std::string fit2_header(const std::string& count, const std::string& raw, const std::string& stored,
                        const std::string& size = "16384") {
    return "VTC-FIT-2|" + count + "|" + raw + "|" + stored + "|" + size + "|" + kHashA + "|" +
           kHashB + "\n";
}

TEST(ChunkHeader, AcceptsBoundsAndRefusesEverythingElse) {
    // A header alone is a readable chunk 0 only when its counts agree with the
    // base64 text it announces, so the cases below use matching numbers.
    const std::string ok = fit2_header("1", "10", "11") + "oDAxMjM0NTY3ODk=";
    const std::string weather = "VTC-WEATHER-1|1|3|" + kHashA + "|" + kHashB + "\nQUJD";
    // The legacy header has no chunk-size field and uses 4096-character chunks. Its 920000 stored
    // bytes make 1226668 base64 characters, which with the 159-character header need exactly the
    // announced 300 chunks. A count over 256 does not stop it being parsed.
    const std::string fit1 = "VTC-FIT-1|300|1000000|920000|" + kHashA + "|" + kHashB + "\n";
    const std::string raw_bound = fit2_header("1", "134217728", "11") + "oDAxMjM0NTY3ODk=";
    // With no text present, the count must match what the announced stored size needs: 3140000
    // bytes make 4186668 base64 characters, which with the header fill 256 chunks of 16384.
    const std::string count_bound = fit2_header("256", "134217728", "3140000");

    const struct {
        const char* name;
        std::string chunk0;
        bool fit;
        bool readable;
    } cases[] = {
        {"well formed", ok, true, true},
        {"weather", weather, false, true},
        {"weather as fit", weather, true, false},
        {"legacy as weather", fit1, false, false},
        {"legacy with many chunks", fit1, true, true},
        {"raw size at its bound", raw_bound, true, true},
        {"chunk count at its bound", count_bound, true, true},
        {"chunk count one above", fit2_header("257", "134217728", "3140000"), true, false},
        {"raw size one above", fit2_header("1", "134217729", "11") + "oDAxMjM0NTY3ODk=", true,
         false},
        {"stored size one above", fit2_header("256", "134217728", "3145729"), true, false},
        {"chunk size 4096", fit2_header("1", "10", "11", "4096") + "oDAxMjM0NTY3ODk=", true, false},
        {"chunk size with leading zero",
         fit2_header("1", "10", "11", "016384") + "oDAxMjM0NTY3ODk=", true, false},
        {"zero", fit2_header("0", "10", "11") + "oDAxMjM0NTY3ODk=", true, false},
        {"leading zero", fit2_header("01", "10", "11") + "oDAxMjM0NTY3ODk=", true, false},
        {"sign", fit2_header("+1", "10", "11") + "oDAxMjM0NTY3ODk=", true, false},
        {"space", fit2_header("1", " 10", "11") + "oDAxMjM0NTY3ODk=", true, false},
        {"count disagrees", fit2_header("2", "10", "11") + "oDAxMjM0NTY3ODk=", true, false},
        {"upper-case hash",
         "VTC-FIT-2|1|10|11|16384|" + std::string(64, 'A') + "|" + kHashB + "\noDAxMjM0NTY3ODk=",
         true, false},
        {"short hash",
         "VTC-FIT-2|1|10|11|16384|" + kHashA.substr(1) + "|" + kHashB + "\noDAxMjM0NTY3ODk=", true,
         false},
        {"no line feed", "VTC-FIT-2|1|10|11|16384|" + kHashA + "|" + kHashB, true, false},
        {"line feed beyond 256", std::string(257, 'x') + "\n", true, false},
        {"too long for any format", ok + std::string(16385 - ok.size(), 'A'), true, false},
        {"legacy chunk 0 over 4096", fit1 + std::string(4097 - fit1.size(), 'A'), true, false},
        {"empty", "", true, false},
    };
    for (const auto& c : cases) {
        EmbeddedChunkHeader header;
        // Each string is given as chunk 0 alone. Numbers must be plain decimal with no leading
        // zero, sign or space, VTC-FIT-2 needs a chunk size of exactly 16384, hashes must be 64
        // lowercase hex digits, the line feed must fall within the first 256 characters, and chunk
        // 0 may not exceed its format's chunk size.
        EXPECT_EQ(parse_chunk_header(c.chunk0, c.fit, header), c.readable) << c.name;
    }
}

TEST(ChunkHeader, Queries) {
    const std::string fit2 = fit2_header("1", "10", "11") + "oDAxMjM0NTY3ODk=";
    const std::string fit1 = "VTC-FIT-1|300|1000000|920000|" + kHashA + "|" + kHashB + "\n";
    const std::string weather = "VTC-WEATHER-1|1|3|" + kHashA + "|" + kHashB + "\nQUJD";

    // Only a VTC-FIT-2 header gives a FIT count; the legacy and weather headers give 0.
    EXPECT_EQ(fit_chunk_count(fit2), 1u);
    EXPECT_EQ(fit_chunk_count(fit1), 0u);
    EXPECT_EQ(fit_chunk_count(weather), 0u);
    EXPECT_FALSE(fit_chunks_too_large(fit2));
    // Only the legacy header, whose count is above 256, counts as too large; text that does not
    // parse does not.
    EXPECT_TRUE(fit_chunks_too_large(fit1));
    EXPECT_FALSE(fit_chunks_too_large("garbage"));
    EXPECT_EQ(weather_chunk_count(weather), 1u);
    EXPECT_EQ(weather_chunk_count(fit2), 0u);

    // Gives the content hash when the path is empty or hashes to the header's source hash. It
    // gives an empty result for another path, a path containing a NUL, a 32769-character path, or
    // a weather header.
    EXPECT_EQ(embedded_fit_sha256(fit2, ""), kHashA);
    EXPECT_EQ(embedded_fit_sha256(fit2, "/tmp/a.fit"), kHashA);
    EXPECT_EQ(embedded_fit_sha256(fit2, "/tmp/b.fit"), "");
    EXPECT_EQ(embedded_fit_sha256(fit2, std::string("/tmp/a.fit\0", 11)), "");
    EXPECT_EQ(embedded_fit_sha256(fit2, std::string(32769, 'a')), "");
    EXPECT_EQ(embedded_fit_sha256(weather, ""), "");
}

TEST(ChunkList, JoinRefusesDamagedLists) {
    std::vector<std::uint8_t> payload(30000);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::string> good;
    // The 40000 raw size is only a header field here, because joining does not decompress, and
    // kHashA is not this payload's hash. 30000 bytes make 40000 base64 characters, plus a
    // 160-character header, which needs three chunks of 16384.
    ASSERT_TRUE(build_chunk_list(true, 40000, payload, kHashA, kHashB, good));
    ASSERT_EQ(good.size(), 3u);

    auto last_short = good;
    last_short.back().pop_back();
    auto middle_short = good;
    // Moving one character from chunk 1 to chunk 2 keeps the total length the same. It is still
    // refused, because a middle chunk must be exactly 16384 characters.
    middle_short[1].pop_back();
    middle_short[2].push_back('A');
    auto missing = good;
    missing.pop_back();
    auto extra = good;
    extra.push_back("AAAA");
    auto bad_char = good;
    // Position 100 of chunk 1 is inside the base64 text, and '*' is not in the base64 alphabet.
    bad_char[1][100] = '*';
    auto as_weather = good;

    const struct {
        const char* name;
        std::vector<std::string> chunks;
        bool fit;
    } cases[] = {
        {"last chunk one short", last_short, true},
        {"chunk 1 of 16383 characters", middle_short, true},
        {"chunk missing", missing, true},
        {"chunk added", extra, true},
        {"character outside the alphabet", bad_char, true},
        {"other format", as_weather, false},
        {"empty list", {}, true},
        {"too many chunks", std::vector<std::string>(257, "A"), true},
    };
    // The last two cases are an empty list and 257 chunks, which is one over the count bound.
    for (const auto& c : cases) {
        EmbeddedChunkHeader header;
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(join_chunk_list(c.chunks, c.fit, header, out)) << c.name;
    }
    EmbeddedChunkHeader header;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(join_chunk_list(good, true, header, out));
    EXPECT_EQ(out, payload);
}

} // namespace
} // namespace vtc
