/*
 * Tests embed_fit, which reads a FIT file into a shared EmbeddedFIT holding its bytes, content and
 * source hashes, and chunk list. It also tests restore_fit_chunks, which rebuilds one from a chunk
 * list and the path text. A failure returns false, sets one of the fixed messages and leaves the
 * output null. Repeated embeds of an unchanged file, and restores of an equal list, return the
 * same object. The helpers build inputs by hand: seeded noise, LZ4 blocks made only of literals,
 * and lists in the legacy 4096-character format.
 */
#include "platform/encoding/base64.h"
#include "session/embedded_fit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "session/chunk_list.h"
#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;

const char* const kDamaged = "Embedded FIT data is invalid or damaged.";
const char* const kAbsent = "Embedded FIT data is absent.";
const char* const kLegacy = "Embedded FIT from an older version is too large to restore.";
const char* const kForeign = "Embedded FIT data belongs to a different source.";

// The same seed always gives the same bytes, so the sizes and chunk counts below are repeatable.
std::vector<std::uint8_t> noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// An LZ4 block holding `raw` as literals only: valid for any LZ4 version.
std::vector<std::uint8_t> literal_block(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> block;
    std::size_t rest = raw.size();
    // The token's high nibble holds a literal count of up to 15, and 15 means length bytes follow:
    // each 255 adds 255, and the first byte below 255 ends the count. For example, 20 bytes give
    // token 0xF0 then 5, and exactly 15 bytes still need a 0 byte. The low nibble stays zero
    // because there is no match.
    block.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(rest, 15) << 4));
    if (rest >= 15) {
        rest -= 15;
        while (rest >= 255) {
            block.push_back(255);
            rest -= 255;
        }
        block.push_back(static_cast<std::uint8_t>(rest));
    }
    block.insert(block.end(), raw.begin(), raw.end());
    return block;
}

// A list in the older 4096-character format, which this code only reads.
std::vector<std::string> legacy_list(const std::vector<std::uint8_t>& raw,
                                     const std::string& path) {
    const std::string text = platform::base64_encode(literal_block(raw));
    const std::size_t stored = literal_block(raw).size();
    std::size_t count = 1;
    std::string header;
    while (true) {
        header = "VTC-FIT-1|" + std::to_string(count) + "|" + std::to_string(raw.size()) + "|" +
                 std::to_string(stored) + "|" + sha256_hex(raw.data(), raw.size()) + "|" +
                 sha256_hex(path) + "\n";
        // Repeats until the header written with count announces as many 4096-character chunks as
        // it actually needs, since a longer count can lengthen the header.
        const std::size_t needed = (header.size() + text.size() + 4095) / 4096;
        if (needed == count) {
            break;
        }
        count = needed;
    }
    const std::string all = header + text;
    std::vector<std::string> chunks;
    // The last chunk takes whatever remains and may be shorter.
    for (std::size_t pos = 0; pos < all.size(); pos += 4096) {
        chunks.push_back(all.substr(pos, 4096));
    }
    return chunks;
}

class EmbeddedFitTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string file(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(EmbeddedFitTest, EmbedsAndRestoresTheSameBytes) {
    const std::string path = file("ride.fit");
    auto bytes = noise(100000, 1);
    bytes.resize(300000, 7); // a compressible tail
    write_file(path, bytes);

    std::shared_ptr<EmbeddedFIT> embedded;
    std::string error = "stale";
    ASSERT_TRUE(embed_fit(path, embedded, error, false)) << error;
    // error held "stale" before the call, so success must clear it.
    EXPECT_EQ(error, "");
    EXPECT_EQ(*embedded->bytes, bytes);
    EXPECT_EQ(embedded->fit_sha256, sha256_hex(bytes.data(), bytes.size()));
    EXPECT_EQ(embedded->source_sha256, sha256_hex(path));
    // The source hash is taken from the path text, not from the file's contents.
    EXPECT_EQ(embedded->chunks[0].rfind("VTC-FIT-2|", 0), 0u);

    // Removing the file shows that restoring needs only the chunks and a path whose hash equals
    // the stored source hash.
    fs::remove(path);
    std::shared_ptr<EmbeddedFIT> restored;
    ASSERT_TRUE(restore_fit_chunks(embedded->chunks, path, restored, error)) << error;
    EXPECT_EQ(*restored->bytes, bytes);
    EXPECT_EQ(restored->fit_sha256, embedded->fit_sha256);
    EXPECT_EQ(restored->source_sha256, embedded->source_sha256);
    EXPECT_EQ(restored->chunks, embedded->chunks);
}

TEST_F(EmbeddedFitTest, RestoresTheKnownSmallList) {
    const std::vector<std::string> chunks = {
        "VTC-FIT-2|1|10|11|16384|"
        "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882|"
        "1e71e68f14e84414cbbc37e8972ee386cb0e70ff3a570829be99eba736440d92\noDAxMjM0NTY3ODk="};
    std::shared_ptr<EmbeddedFIT> out;
    std::string error;
    // The same list as in the chunk-list tests; "/tmp/a.fit" hashes to the source hash in its
    // header.
    ASSERT_TRUE(restore_fit_chunks(chunks, "/tmp/a.fit", out, error)) << error;
    EXPECT_EQ(std::string(out->bytes->begin(), out->bytes->end()), "0123456789");
    EXPECT_FALSE(restore_fit_chunks(chunks, "/tmp/b.fit", out, error));
    EXPECT_EQ(error, kForeign);
    // out still held the earlier result, and the refused call resets it to null.
    EXPECT_EQ(out, nullptr);
}

TEST_F(EmbeddedFitTest, EmbedSharesAnUnchangedFileWhileItIsHeld) {
    const std::string path = file("ride.fit");
    write_file(path, noise(5000, 2));
    std::shared_ptr<EmbeddedFIT> first, second, forced, touched;
    std::string error;
    ASSERT_TRUE(embed_fit(path, first, error, false));
    ASSERT_TRUE(embed_fit(path, second, error, false));
    // Two embeds of the unchanged file, with the first still held, get the same object. Passing
    // true as the last argument makes a new one.
    EXPECT_EQ(first, second);
    ASSERT_TRUE(embed_fit(path, forced, error, true));
    EXPECT_NE(forced, first);

    // Moving the modification time forward five seconds counts as a change, even though the bytes
    // are equal.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    ASSERT_TRUE(embed_fit(path, touched, error, false));
    EXPECT_NE(touched, forced);
    EXPECT_EQ(*touched->bytes, *first->bytes);

    // Another text for the same file is another source.
    const std::string other_text = (dir.path() / "." / "ride.fit").string();
    std::shared_ptr<EmbeddedFIT> other;
    ASSERT_TRUE(embed_fit(other_text, other, error, false));
    EXPECT_NE(other->source_sha256, first->source_sha256);
    std::shared_ptr<EmbeddedFIT> restored;
    EXPECT_FALSE(restore_fit_chunks(other->chunks, path, restored, error));
    EXPECT_EQ(error, kForeign);
}

TEST_F(EmbeddedFitTest, FullEmbedCacheForgetsTheSmallestKey) {
    // 64 files held alive fill the cache; the next embed pushes out the entry
    // with the smallest key (path hash first), not the oldest.
    std::vector<std::string> paths;
    std::vector<std::shared_ptr<EmbeddedFIT>> held;
    for (int i = 0; i < 65; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        paths.push_back(file(name));
        write_file(paths.back(), noise(64, 200 + i));
    }
    std::string error;
    for (int i = 0; i < 64; ++i) {
        held.emplace_back();
        ASSERT_TRUE(embed_fit(paths[i], held.back(), error, false)) << error;
    }
    int smallest = 0;
    for (int i = 1; i < 64; ++i) {
        if (held[i]->source_sha256 < held[smallest]->source_sha256) {
            smallest = i;
        }
    }
    // other is any index that is not smallest, and its entry must stay cached.
    const int other = smallest == 0 ? 1 : 0;
    std::shared_ptr<EmbeddedFIT> extra;
    ASSERT_TRUE(embed_fit(paths[64], extra, error, false)) << error;

    std::shared_ptr<EmbeddedFIT> again;
    ASSERT_TRUE(embed_fit(paths[other], again, error, false));
    // Getting the same object back means the entry was still cached; a new object for smallest
    // shows that it was pushed out.
    EXPECT_EQ(again, held[other]);
    ASSERT_TRUE(embed_fit(paths[smallest], again, error, false));
    EXPECT_NE(again, held[smallest]);
}

TEST_F(EmbeddedFitTest, EmbedRefusals) {
    const std::string empty = file("empty.fit");
    write_file(empty, {});
    const std::string dense = file("dense.fit");
    // 4 << 20 = 4194304 bytes of random noise do not compress, so they cannot fit under the
    // 3145728-byte stored bound.
    write_file(dense, noise(4 << 20, 3));
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {"", "FIT source is unavailable or unreadable."},
        {std::string("a\0b", 3), "FIT source is unavailable or unreadable."},
        {std::string(32769, 'a'), "FIT source is unavailable or unreadable."},
        {file("missing.fit"), "FIT source is unavailable or unreadable."},
        {dir.path().string(), "FIT source is unavailable or unreadable."},
        {empty, kDamaged},
        {dense, "FIT data exceeds project embedding capacity."},
    };
    // An empty path, a path with a NUL, a 32769-character path, a missing file and a directory all
    // get the unreadable message. An empty file can be read but is reported as damaged.
    for (const auto& c : cases) {
        std::shared_ptr<EmbeddedFIT> out;
        std::string error;
        EXPECT_FALSE(embed_fit(c.path, out, error, false)) << c.path.substr(0, 80);
        EXPECT_EQ(error, c.error) << c.path.substr(0, 80);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(EmbeddedFitTest, RestoreRefusesDamagedAndForeignLists) {
    const std::string path = "/projects/ride.fit";
    const auto raw = noise(40000, 4);
    std::vector<std::string> good;
    // 40000 noise bytes become a 40158-byte literal block (the token, 156 length bytes of 255, one
    // of 205, then the data). That makes 53544 base64 characters, which with the header fill four
    // chunks of 16384.
    ASSERT_TRUE(build_chunk_list(true, raw.size(), literal_block(raw),
                                 sha256_hex(raw.data(), raw.size()), sha256_hex(path), good));
    ASSERT_EQ(good.size(), 4u);

    auto char_changed = good; // still decodes, so only the content hash notices
    // Position 10 of chunk 2 lies in base64 of literal noise, so the changed list still decodes to
    // a valid block.
    char_changed[2][10] = char_changed[2][10] == 'A' ? 'B' : 'A';
    auto last_short = good;
    last_short.back().pop_back();
    auto chunk_missing = good;
    chunk_missing.pop_back();
    auto header_broken = good;
    header_broken[0][0] = 'X';
    auto first_empty = good;
    // Clearing chunk 0 while later chunks remain counts as damaged, not absent, unlike a list
    // whose chunks are all empty.
    first_empty[0].clear();
    std::vector<std::string> not_lz4;
    const auto garbage = std::vector<std::uint8_t>(100, 0xFF);
    // 100 bytes of 0xFF with a claimed raw size of 1000 pass the builder but are not a valid LZ4
    // block, so restoring reports damage.
    ASSERT_TRUE(build_chunk_list(true, 1000, garbage, sha256_hex("x"), sha256_hex(path), not_lz4));
    auto legacy_oversize = legacy_list(noise(920000, 5), path);
    ASSERT_GT(legacy_oversize.size(), 256u);
    // Cutting the list to 256 chunks keeps the header's larger count, so restoring gives the
    // legacy-size message instead of a damage message.
    legacy_oversize.resize(256);

    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::string path;
        const char* error;
    } cases[] = {
        {"character changed", char_changed, path, kDamaged},
        {"last chunk short", last_short, path, kDamaged},
        {"chunk missing", chunk_missing, path, kDamaged},
        {"header broken", header_broken, path, kDamaged},
        {"chunk 0 empty, chunk 1 not", first_empty, path, kDamaged},
        {"not an LZ4 block", not_lz4, path, kDamaged},
        {"too many chunks", std::vector<std::string>(257, "A"), path, kDamaged},
        {"other path", good, "/projects/other.fit", kForeign},
        {"empty path", good, "", kForeign},
        {"no list", {}, path, kAbsent},
        {"256 empty chunks", std::vector<std::string>(256), path, kAbsent},
        {"older list of 300 chunks", legacy_oversize, path, kLegacy},
    };
    // No list, or only empty chunks, counts as absent. With an empty path the source hash cannot
    // match, so the list is reported as foreign.
    for (const auto& c : cases) {
        std::shared_ptr<EmbeddedFIT> out;
        std::string error;
        EXPECT_FALSE(restore_fit_chunks(c.chunks, c.path, out, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

TEST_F(EmbeddedFitTest, RestoresAnOlderListThatFits) {
    const std::string path = "/projects/old.fit";
    const auto raw = noise(600000, 6);
    const auto chunks = legacy_list(raw, path);
    // About 600000 bytes in the older format need 197 chunks of 4096, which is within the 256
    // bound, so the list restores.
    ASSERT_EQ(chunks.size(), 197u);
    std::shared_ptr<EmbeddedFIT> out;
    std::string error;
    ASSERT_TRUE(restore_fit_chunks(chunks, path, out, error)) << error;
    EXPECT_EQ(*out->bytes, raw);
}

TEST_F(EmbeddedFitTest, RestoreSharesOnlyAnEqualList) {
    const std::string path = "/projects/shared.fit";
    const std::vector<std::uint8_t> raw(20, 'A');
    const std::string content = sha256_hex(raw.data(), raw.size());
    std::vector<std::string> literal, compressed;
    ASSERT_TRUE(
        build_chunk_list(true, raw.size(), literal_block(raw), content, sha256_hex(path), literal));
    // The same bytes as a match: one literal, then a 19-byte copy at offset 1,
    // ending with the five literals every block must end with.
    const std::vector<std::uint8_t> block = {0x1A, 'A', 0x01, 0x00, 0x50, 'A', 'A', 'A', 'A', 'A'};
    ASSERT_TRUE(build_chunk_list(true, raw.size(), block, content, sha256_hex(path), compressed));
    // Both lists decode to the same 20 bytes and carry the same hashes, but their texts differ.
    ASSERT_NE(literal, compressed);

    std::shared_ptr<EmbeddedFIT> a, b, c, d;
    std::string error;
    ASSERT_TRUE(restore_fit_chunks(literal, path, a, error)) << error;
    ASSERT_TRUE(restore_fit_chunks(literal, path, b, error)) << error;
    EXPECT_EQ(a, b);
    ASSERT_TRUE(restore_fit_chunks(compressed, path, c, error)) << error;
    // A different list text gets its own object even when the bytes are equal, while equal lists
    // share one object.
    EXPECT_NE(c, a);
    EXPECT_EQ(*c->bytes, raw);
    ASSERT_TRUE(restore_fit_chunks(compressed, path, d, error));
    EXPECT_EQ(d, c);
}

} // namespace
} // namespace vtc
