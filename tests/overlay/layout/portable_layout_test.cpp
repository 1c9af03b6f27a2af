/*
 * Checks how a portable layout snapshot is cut into fixed-size text chunks, put back together, and
 * parsed with its gauge-selection flag, and checks the layout schema the snapshot draws its keys
 * from. Chunks hold at most 4096 bytes each, and a split never cuts a UTF-8 character in two. A
 * failed split leaves every chunk empty and sets a message. A successful split or join clears any
 * earlier message. Parsing requires a boolean selection entry and drops values that the text form
 * cannot hold.
 */
#include "overlay/layout/portable_layout.h"

#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "overlay/layout/layout_capture.h"
#include "overlay/params/gauge_catalogue.h"

namespace vtc {
namespace {

// The message starts as "stale" so that the success path is seen to clear it. 4097 bytes fill
// chunk 0 with 4096 bytes and put the remaining 1 byte in chunk 1, so chunk 2 stays empty.
TEST(PortableLayout, ChunksHoldWholeCharacters) {
    PortableLayoutChunks chunks;
    std::string message = "stale";
    ASSERT_TRUE(split_portable_layout(std::string(4097, 'a'), chunks, message));
    EXPECT_EQ(chunks[0].size(), 4096u);
    EXPECT_EQ(chunks[1].size(), 1u);
    EXPECT_TRUE(chunks[2].empty());
    EXPECT_TRUE(message.empty());

    // "é" is two bytes; placed at 4095..4096 it would straddle the chunk boundary.
    std::string text = std::string(4095, 'a') + "\xC3\xA9" + "b";
    // Bytes 0..4094 are 'a', and the two-byte character sits at 4095..4096. The split stops chunk
    // 0 at 4095 bytes so that both bytes of the character, plus "b", go into chunk 1 as 3 bytes.
    ASSERT_TRUE(split_portable_layout(text, chunks, message));
    EXPECT_EQ(chunks[0].size(), 4095u);
    EXPECT_EQ(chunks[1], "\xC3\xA9"
                         "b");

    std::string joined;
    // Joining the chunks gives back the exact input, so splitting only at character boundaries
    // loses no bytes.
    ASSERT_TRUE(join_portable_layout(chunks, joined, message));
    EXPECT_EQ(joined, text);
}

// 65536 single-byte characters fill every chunk to exactly 4096 bytes. Once any character has to
// be kept whole across a boundary, there is no room left.
TEST(PortableLayout, SixtyFourKibFitsOnlyWithoutACharacterAcrossABoundary) {
    PortableLayoutChunks chunks;
    std::string message;
    EXPECT_TRUE(split_portable_layout(std::string(65536, 'x'), chunks, message));
    // The lengths are 4095 + 2 + 61439 = 65536. Because chunk 0 can take only 4095 bytes, every
    // later byte shifts by one and the last one no longer fits.
    std::string crossing = std::string(4095, 'x') + "\xC3\xA9" + std::string(65536 - 4097, 'x');
    ASSERT_EQ(crossing.size(), 65536u);
    EXPECT_FALSE(split_portable_layout(crossing, chunks, message));
    EXPECT_EQ(message, "Portable layout snapshot is too large.");
    // The chunks still hold the earlier successful 65536-byte split, so this loop shows that a
    // refused split clears them rather than leaving partial or stale content.
    for (const auto& c : chunks) {
        EXPECT_TRUE(c.empty());
    }
    EXPECT_FALSE(split_portable_layout(std::string(65537, 'x'), chunks, message));
}

// Join reads the chunks in order. It refuses a non-empty chunk that follows an empty one (chunk 1
// is empty here), and it refuses any chunk longer than 4096 bytes.
TEST(PortableLayout, JoinRefusesGapsAndOversizedChunks) {
    PortableLayoutChunks chunks;
    chunks[0] = "A";
    chunks[2] = "B";
    std::string text;
    std::string message;
    EXPECT_FALSE(join_portable_layout(chunks, text, message));
    EXPECT_EQ(message, "Portable layout snapshot has a missing chunk.");
    // Chunk 2 is cleared so that no gap remains, which means the second refusal can only come from
    // the 4097-byte chunk 0.
    chunks[2].clear();
    chunks[0] = std::string(4097, 'a');
    EXPECT_FALSE(join_portable_layout(chunks, text, message));
    EXPECT_EQ(message, "Portable layout snapshot chunk is too large.");
}

TEST(PortableLayout, SelectionStateIsRequiredAndBoolean) {
    LayoutPreset preset{{"style.opacity", 0.5}};
    LayoutPreset out;
    bool selection = false;
    std::string message;
    // Serializing with selection true and parsing the result gives back both the preset and the
    // flag.
    ASSERT_TRUE(
        parse_portable_layout(serialize_portable_layout(preset, true), out, selection, message));
    EXPECT_TRUE(selection);
    EXPECT_EQ(out, preset);

    EXPECT_FALSE(
        parse_portable_layout(write_layout_preset(preset).value(), out, selection, message));
    EXPECT_EQ(message, "Portable layout snapshot is missing selection state.");
    LayoutPreset wrong = preset;
    // An int32 of 1 is refused even though it is nonzero: the selection entry has to be a bool.
    wrong[kParamAutoGaugeSelection] = std::int32_t{1};
    EXPECT_FALSE(
        parse_portable_layout(write_layout_preset(wrong).value(), out, selection, message));
    EXPECT_EQ(message, "Portable layout snapshot has invalid selection state.");
}

TEST(PortableLayout, ANumberTheTextCannotHoldStaysOutOfTheCopy) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LayoutPreset preset{{"style.opacity", 0.5},
                              {"gauge.pace.scale", nan},
                              {"gauge.pace.position", LayoutPosition{0.2, nan}}};
    LayoutPreset out;
    bool selection = false;
    std::string message;
    ASSERT_TRUE(
        parse_portable_layout(serialize_portable_layout(preset, true), out, selection, message))
        << message;
    EXPECT_EQ(out, (LayoutPreset{{"style.opacity", 0.5}}));
}

// Walks the schema once. It checks that every key is unique, counts keys that contain
// ".settings.", and counts keys that is_optional_layout_key does not mark optional.
TEST(LayoutSchema, HoldsEveryKeyOnceWithTheRequiredCore) {
    const auto schema = overlay_layout_schema();
    EXPECT_EQ(schema.size(), 1159u);
    std::set<std::string> keys;
    std::size_t elements = 0;
    std::size_t required = 0;
    for (const auto& e : schema) {
        EXPECT_TRUE(keys.insert(e.key).second) << e.key;
        elements += e.key.find(".settings.") != std::string::npos ? 1 : 0;
        required += is_optional_layout_key(e.key) ? 0 : 1;
    }
    EXPECT_EQ(elements, 118u);
    // is_known_layout_size has to accept the schema's own size, 1159, which is also the entry
    // count of a full capture in the describe tests.
    EXPECT_TRUE(is_known_layout_size(schema.size()));
    // "style.opacity", "style.units" and the 38 common keys of the eight rows that are on by
    // default outside the optional families (route marker colours excepted).
    EXPECT_EQ(required, 2u + 8u * 37u);
    // "style.units" is required even though it belongs to no gauge row.
    EXPECT_FALSE(is_optional_layout_key("style.units"));
}

} // namespace
} // namespace vtc
