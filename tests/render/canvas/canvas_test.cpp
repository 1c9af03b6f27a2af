/*
 * Checks the software canvas: premultiplied pixel blending on 8-bit and float targets, fills that
 * must equal the per-pixel blend byte for byte, and pixel coverage of discs, rounded rectangles
 * and triangles. Further tests cover the clip rectangle, abort polling, the scratch buffer pool
 * and coverage masks. Each Canvas takes a target, a clip rectangle, and an optional abort callback
 * with its context pointer. Drawing calls return false once aborted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "render/canvas/canvas.h"
#include "tests/render/test_image.h"

namespace vtc {
namespace {

using test::TestImage;

// Used as a C-style abort callback whose void pointer is the counter. With answer_true_at at -1 it
// never aborts and only counts calls.
struct AbortCounter {
    int calls = 0;
    int answer_true_at = -1; // call number (1-based) from which it answers true
    static bool poll(void* self) {
        auto* counter = static_cast<AbortCounter*>(self);
        ++counter->calls;
        return counter->answer_true_at > 0 && counter->calls >= counter->answer_true_at;
    }
};

// Counts pixels with non-zero alpha (channel 3) in an 8-bit image; partly covered pixels count as
// covered.
int covered_pixels(TestImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.u8(x, y)[3] != 0 ? 1 : 0;
        }
    }
    return count;
}

// Zeroes every channel, giving fully transparent pixels so coverage can be counted from alpha
// alone.
TestImage cleared(std::int32_t w, std::int32_t h, std::int32_t depth = kPixelDepth8) {
    TestImage image(w, h, depth);
    std::fill(image.bytes().begin(), image.bytes().end(), 0);
    return image;
}

// Blending is premultiplied source-over. Half red on clear gives 0.5 × 255 = 127.5, stored as 128.
// The second blend gives 127.5 + 128 × 0.5 = 191.5, stored as 192. Float pixels keep 0.5 exactly.
TEST(CanvasBlend, HalfRedOnClearedPixelsOfBothDepths) {
    TestImage bytes = cleared(1, 1);
    blend_pixel(bytes.bytes().data(), kPixelDepth8, {1, 0, 0, 0.5f}, 1.0f, 1.0f);
    EXPECT_EQ(bytes.u8(0, 0), (std::array<int, 4>{128, 0, 0, 128}));
    blend_pixel(bytes.bytes().data(), kPixelDepth8, {1, 0, 0, 0.5f}, 1.0f, 1.0f);
    EXPECT_EQ(bytes.u8(0, 0), (std::array<int, 4>{192, 0, 0, 192}));

    TestImage floats = cleared(1, 1, kPixelDepthFloat);
    blend_pixel(floats.bytes().data(), kPixelDepthFloat, {1, 0, 0, 0.5f}, 1.0f, 1.0f);
    EXPECT_EQ(floats.f32(0, 0), (std::array<float, 4>{0.5f, 0, 0, 0.5f}));
}

TEST(CanvasBlend, FillMatchesPerPixelBlendOverAnyDestination) {
    // The fill's hoisted source and zero shortcut must give the formula's bytes exactly.
    TestImage image(16, 16, kPixelDepth8);
    // i × 37 mod 256 spreads varied byte values, so the fill is compared over many different
    // destinations.
    for (std::size_t i = 0; i < image.bytes().size(); ++i) {
        image.bytes()[i] = static_cast<std::uint8_t>(i * 37 % 256);
    }
    // One fully zero pixel exercises the zero-destination case.
    image.bytes()[0] = image.bytes()[1] = image.bytes()[2] = image.bytes()[3] = 0;
    std::vector<std::uint8_t> expected = image.bytes();
    const Rgba color{0.16f, 0.82f, 0.98f, 0.9f};
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        blend_pixel(expected.data() + i, kPixelDepth8, color, 0.7f, 1.0f);
    }
    Canvas canvas(image.target(), image.bounds(), nullptr, nullptr);
    ASSERT_TRUE(canvas.fill_rect(image.bounds(), color, 0.7f));
    EXPECT_EQ(image.bytes(), expected);
}

// Zero opacity, zero alpha, or NaN in either must write nothing. The calls still return true,
// since nothing aborted.
TEST(CanvasBlend, InvisibleColoursLeaveThePixelsAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [color, opacity] :
         std::vector<std::pair<Rgba, float>>{{{1, 1, 1, 1}, 0.0f},
                                             {{1, 1, 1, 0}, 1.0f},
                                             {{1, 1, 1, 1}, nan},
                                             {{1, 1, 1, nan}, 1.0f}}) {
        TestImage image(4, 4);
        const std::vector<std::uint8_t> before = image.bytes();
        Canvas canvas(image.target(), image.bounds(), nullptr, nullptr);
        EXPECT_TRUE(canvas.fill_rect(image.bounds(), color, opacity));
        EXPECT_TRUE(canvas.fill_triangle(0, 0, 4, 0, 0, 4, color, opacity));
        EXPECT_EQ(image.bytes(), before);
    }
}

TEST(CanvasShapes, CircleRoundedRectAndTriangle) {
    {
        // A disc takes the pixels whose centres lie within r + 1/2: 2r + 1 across, and its
        // outermost rows as wide as the curve there, with no one-pixel tip. Radius 3: row i is
        // 2 floor(sqrt(12 - i^2)) + 1 wide, 7 7 7 5 5 3 3 pixels; radius 1 is a 3 x 3 block.
        TestImage image = cleared(9, 9);
        Canvas canvas(image.target(), image.bounds(), nullptr, nullptr);
        ASSERT_TRUE(canvas.fill_circle(4, 4, 3, {1, 1, 1, 1}, 1.0f));
        // 3 + 5 + 7 + 7 + 7 + 5 + 3 = 37, the row widths listed in widths.
        EXPECT_EQ(covered_pixels(image), 37);
        const int widths[9] = {0, 3, 5, 7, 7, 7, 5, 3, 0};
        for (int y = 0; y < 9; ++y) {
            SCOPED_TRACE(y);
            for (int x = 0; x < 9; ++x) {
                // A pixel is inside when its distance from column 4 fits the row's width; row 1,
                // width 3, covers x 3 to 5.
                const bool inside = std::abs(x - 4) * 2 + 1 <= widths[y];
                EXPECT_EQ(image.u8(x, y)[3], inside ? 255 : 0) << x;
            }
        }
        TestImage small = cleared(5, 5);
        Canvas small_canvas(small.target(), small.bounds(), nullptr, nullptr);
        ASSERT_TRUE(small_canvas.fill_circle(2, 2, 1, {1, 1, 1, 1}, 1.0f));
        // With radius 1 the corner centres lie within 1.5 of the centre, so all 9 pixels of the 3
        // × 3 block are covered.
        EXPECT_EQ(covered_pixels(small), 9);
        EXPECT_EQ(small.u8(1, 1)[3], 255);
        EXPECT_EQ(small.u8(0, 2)[3], 0);
    }
    {
        // Radius 50 on a 20 x 10 rectangle acts as 5: the top row is inset by ceil(5 - sqrt(25
        // - 20.25)).
        TestImage image = cleared(20, 10);
        Canvas canvas(image.target(), image.bounds(), nullptr, nullptr);
        ASSERT_TRUE(canvas.fill_rounded_rect({0, 0, 20, 10}, 50, {1, 1, 1, 1}, 1.0f));
        EXPECT_EQ(image.u8(2, 0)[3], 0);
        // The inset is ceil(5 − 2.18) = 3, so x 0 to 2 of the top row stay clear and x 3 is
        // covered.
        EXPECT_EQ(image.u8(3, 0)[3], 255);
        EXPECT_EQ(image.u8(0, 5)[3], 0); // a radius of half the height leaves no straight side
        EXPECT_EQ(image.u8(1, 5)[3], 255);
        TestImage plain = cleared(20, 10);
        Canvas plain_canvas(plain.target(), plain.bounds(), nullptr, nullptr);
        ASSERT_TRUE(plain_canvas.fill_rounded_rect({0, 0, 20, 10}, 0, {1, 1, 1, 1}, 1.0f));
        // Radius 0 draws a plain rectangle, covering all 20 × 10 pixels.
        EXPECT_EQ(covered_pixels(plain), 200);
    }
    {
        TestImage clockwise = cleared(12, 12);
        TestImage counter = cleared(12, 12);
        Canvas a(clockwise.target(), clockwise.bounds(), nullptr, nullptr);
        Canvas b(counter.target(), counter.bounds(), nullptr, nullptr);
        ASSERT_TRUE(a.fill_triangle(1, 1, 10, 2, 3, 11, {1, 1, 1, 1}, 1.0f));
        ASSERT_TRUE(b.fill_triangle(1, 1, 3, 11, 10, 2, {1, 1, 1, 1}, 1.0f));
        EXPECT_GT(covered_pixels(clockwise), 20);
        // The vertex order must not change coverage by even one byte.
        EXPECT_EQ(clockwise.bytes(), counter.bytes());
        TestImage line = cleared(12, 12);
        Canvas c(line.target(), line.bounds(), nullptr, nullptr);
        // Collinear vertices enclose no area and cover no pixel.
        ASSERT_TRUE(c.fill_triangle(0, 0, 5, 5, 10, 10, {1, 1, 1, 1}, 1.0f));
        EXPECT_EQ(covered_pixels(line), 0);
    }
}

TEST(CanvasShapes, NothingIsWrittenOutsideTheClip) {
    TestImage image = cleared(10, 10);
    // The clip {2, 2, 5, 5} leaves 3 × 3 = 9 writable pixels, so right and bottom are exclusive.
    Canvas canvas(image.target(), {2, 2, 5, 5}, nullptr, nullptr);
    ASSERT_TRUE(canvas.fill_rect({-100, -100, 100, 100}, {1, 1, 1, 1}, 1.0f));
    ASSERT_TRUE(canvas.fill_circle(3, 3, 40, {1, 1, 1, 1}, 1.0f));
    // Coordinates of ±1e300 must clip without overflow and still fill only the clip.
    ASSERT_TRUE(canvas.fill_triangle(-1e300, 0, 1e300, 0, 0, 1e300, {1, 1, 1, 1}, 1.0f));
    EXPECT_EQ(covered_pixels(image), 9);
}

TEST(CanvasAbort, PollsEvery256RowsAndStaysAborted) {
    TestImage image = cleared(2, 600);
    AbortCounter counter;
    Canvas canvas(image.target(), image.bounds(), &AbortCounter::poll, &counter);
    RenderRect all = image.bounds();
    ASSERT_TRUE(canvas.clear(all));
    // Clearing 600 rows polls at rows 0, 256 and 512, which is 3 calls.
    EXPECT_EQ(counter.calls, 3);

    AbortCounter stopping{0, 1};
    Canvas stopped(image.target(), image.bounds(), &AbortCounter::poll, &stopping);
    EXPECT_FALSE(stopped.fill_rect(image.bounds(), {1, 1, 1, 1}, 1.0f));
    EXPECT_FALSE(stopped.fill_circle(1, 1, 1, {1, 1, 1, 1}, 1.0f));
    CoverageMask mask({0, 0, 2, 10});
    EXPECT_FALSE(mask.add_capsule(stopped, 0, 0, 1, 5, 1));
    // Once the first poll answers true, the canvas stays aborted without polling again, and later
    // calls draw nothing.
    EXPECT_EQ(stopping.calls, 1);
    EXPECT_EQ(covered_pixels(image), 0);
}

TEST(ScratchPool, SlotsAreReusedZeroed) {
    // Requires every earlier test to have returned its scratch buffers.
    ASSERT_EQ(scratch_in_use(), 0);
    ScratchBuffer a = acquire_scratch(16);
    ScratchBuffer b = acquire_scratch(8);
    ScratchBuffer c = acquire_scratch(4);
    EXPECT_EQ(scratch_in_use(), 3);
    a.data[0] = 7;
    std::uint8_t* first = a.data;
    release_scratch(c);
    release_scratch(b);
    release_scratch(a);
    EXPECT_EQ(scratch_in_use(), 0);
    ScratchBuffer again = acquire_scratch(16);
    // After all releases, the next acquire gets slot 0 and the same memory as the first buffer.
    EXPECT_EQ(again.slot, 0);
    EXPECT_EQ(again.data, first);
    // The byte written earlier comes back zero in the newly acquired 16 bytes.
    EXPECT_EQ(again.data[0], 0);
    release_scratch(again);
    // A zero-byte request succeeds without holding a slot.
    ScratchBuffer none = acquire_scratch(0);
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.held);
    EXPECT_EQ(scratch_in_use(), 0);
}

TEST(CoverageMasks, CapsuleSubtractAndComposite) {
    TestImage image = cleared(10, 10);
    Canvas canvas(image.target(), image.bounds(), nullptr, nullptr);
    {
        CoverageMask dot({0, 0, 10, 10});
        // A zero-length capsule of radius 1 at a pixel centre fully covers only that pixel; edge
        // pixels may be partial, so only bytes equal to 255 are counted.
        ASSERT_TRUE(dot.add_capsule(canvas, 4.5, 4.5, 4.5, 4.5, 1.0));
        int set = 0;
        for (int i = 0; i < 100; ++i) {
            set += dot.bytes()[i] == 255 ? 1 : 0;
        }
        EXPECT_EQ(set, 1);
        EXPECT_EQ(dot.bytes()[4 * 10 + 4], 255);
    }
    CoverageMask remaining({0, 0, 10, 10});
    CoverageMask travelled({0, 0, 10, 10});
    ASSERT_TRUE(remaining.add_capsule(canvas, 0.5, 5.5, 9.5, 5.5, 1.0));
    ASSERT_TRUE(travelled.add_capsule(canvas, 0.5, 5.5, 4.5, 5.5, 1.0));
    CoverageMask other_bounds({1, 0, 11, 10});
    // Masks with different bounds are refused and the mask is left unchanged.
    EXPECT_FALSE(remaining.subtract(other_bounds));
    EXPECT_EQ(remaining.bytes()[5 * 10 + 2], 255);
    // Subtracting the travelled part clears column 2 of row 5 and leaves column 7 set.
    ASSERT_TRUE(remaining.subtract(travelled));
    EXPECT_EQ(remaining.bytes()[5 * 10 + 2], 0);
    EXPECT_EQ(remaining.bytes()[5 * 10 + 7], 255);
    ASSERT_TRUE(remaining.composite(canvas, {1, 0, 0, 1}, 1.0f));
    ASSERT_TRUE(travelled.composite(canvas, {0, 1, 0, 1}, 1.0f));
    EXPECT_EQ(image.u8(2, 5), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(image.u8(7, 5), (std::array<int, 4>{255, 0, 0, 255}));
    // The 10 covered pixels come from the two composited capsules along row 5.
    EXPECT_EQ(covered_pixels(image), 10);
}

// Masks take their buffers from a pool that never clears a whole buffer: a mask must find every
// byte zero although the mask before it filled the same buffer, also where the buffer grows.
TEST(CoverageMasks, StartClearInAReusedBuffer) {
    TestImage image = cleared(20, 20);
    Canvas canvas(image.target(), image.bounds(), nullptr, nullptr);
    // Counts zero bytes over the mask's full width × height.
    const auto zero_bytes = [](const CoverageMask& mask) {
        const std::uint8_t* bytes = mask.bytes();
        return std::count(bytes, bytes + mask.width() * mask.height(), 0);
    };
    {
        CoverageMask filled({0, 0, 10, 10});
        // Round caps of radius 10 around a 9 px segment through the middle reach every byte.
        ASSERT_TRUE(filled.add_capsule(canvas, 0.5, 5.0, 9.5, 5.0, 20.0));
        ASSERT_EQ(zero_bytes(filled), 0);
    }
    {
        CoverageMask same({0, 0, 10, 10});
        // Same bounds take the reused buffer, which must read as all zero.
        EXPECT_EQ(zero_bytes(same), 100);
    }
    CoverageMask larger({0, 0, 20, 20});
    // A larger mask spans bytes the previous mask wrote and bytes beyond them; all 400 must be
    // zero.
    EXPECT_EQ(zero_bytes(larger), 400);
}

} // namespace
} // namespace vtc
