/*
 * Checks write_png by reading its output back through libpng's simplified reader. A 2x2 image of
 * premultiplied float RGBA pixels must come out as 8-bit straight-alpha RGBA, with the row the
 * test writes at y=1 first. This holds for both values of RenderedImage's last constructor flag.
 * Writing into a directory that does not exist must return a non-empty error.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>

#include "tests/support/temp_dir.h"
#include "tools/png_writer.h"

namespace {

using namespace vtc::devhost;

// Returns packed 8-bit RGBA pixels and sets w and h. If the file cannot be opened it returns an
// empty vector and leaves w and h alone.
std::vector<uint8_t> read_png(const std::string& path, int& w, int& h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    return pixels;
}

TEST(PngWriter, WritesTopRowFirstWithStraightAlpha) {
    for (bool negative : {false, true}) {
        RenderedImage image({0, 0, 2, 2}, true, 4, negative);
        auto put = [&](int x, int y, std::array<float, 4> c) {
            // Each pixel is four floats, which is 16 bytes.
            auto* p = static_cast<uint8_t*>(image.data()) + y * image.row_bytes() + x * 16;
            std::memcpy(p, c.data(), 16);
        };
        put(0, 1, {0.5f, 0, 0, 0.5f}); // top left, premultiplied half red
        put(1, 0, {0, 0, 1, 1});       // bottom right, blue
        vtc::test::TempDir dir;
        const std::string path = (dir.path() / "frame.png").string();
        ASSERT_EQ(write_png(path, image), "");
        int w = 0;
        int h = 0;
        const auto px = read_png(path, w, h);
        ASSERT_EQ(w, 2);
        ASSERT_EQ(h, 2);
        // Half red at alpha 0.5 becomes straight red 1.0, written as 255. Alpha 0.5 scaled by 255
        // is 127.5, stored as 128.
        EXPECT_EQ(px[0], 255);
        EXPECT_EQ(px[3], 128);
        // Index (1*2+1)*4 is the second row's second pixel in the PNG; +2 is its blue byte and +3
        // its alpha byte.
        EXPECT_EQ(px[(1 * 2 + 1) * 4 + 2], 255);
        EXPECT_EQ(px[(1 * 2 + 1) * 4 + 3], 255);
    }
    RenderedImage image({0, 0, 1, 1}, false, 1, false);
    EXPECT_NE(write_png("/nonexistent/dir/frame.png", image), "");
}

} // namespace
