/*
 * Writes and reads PNG images through libpng and compares rendered images against stored golden
 * files. Images are RGBA only, at 8 or 16 bits, with each channel held as one 16-bit value in
 * row-major order. matches_golden rewrites the golden file when VTC_REGENERATE_GOLDEN is "1".
 * Otherwise it reads the stored file, checks its size and depth, and counts the channels that
 * differ. On a mismatch it saves the actual image under the test temp directory.
 */
#include "tests/render/png_io.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vtc::test {

namespace {

// The deleter lets the File handle close the stream on every return path.
struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

bool write_png(const std::string& path, const PngImage& image) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A null info also covers a failed png_create_write_struct, because info is then never
    // created.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // 16-bit channels are written high byte first, as PNG stores them: 0x1234 becomes 0x12, 0x34.
    const std::size_t bytes_per_channel = image.bit_depth == 16 ? 2 : 1;
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4 * bytes_per_channel;
    std::vector<png_byte> rows(row_bytes * static_cast<std::size_t>(image.height));
    for (std::size_t i = 0; i < image.channels.size(); ++i) {
        if (bytes_per_channel == 2) {
            rows[2 * i] = static_cast<png_byte>(image.channels[i] >> 8);
            rows[2 * i + 1] = static_cast<png_byte>(image.channels[i] & 0xFF);
        } else {
            rows[i] = static_cast<png_byte>(image.channels[i]);
        }
    }
    // libpng jumps back here on any error after this point; the structs are freed and the file
    // closes when its handle leaves scope.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), image.bit_depth, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 9 trades write time for the smallest golden files.
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (std::int32_t y = 0; y < image.height; ++y) {
        png_write_row(png, rows.data() + static_cast<std::size_t>(y) * row_bytes);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// On any failure, image is left untouched; its fields are assigned only after the whole file has
// been read.
bool read_png(const std::string& path, PngImage& image) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Only RGBA images at 8 or 16 bits are accepted, since no libpng transforms are set to convert
    // other formats.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA || (depth != 8 && depth != 16)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<png_byte> rows(row_bytes * height);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, rows.data() + y * row_bytes, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.bit_depth = depth;
    image.channels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image.channels.size(); ++i) {
        // Rebuilds each 16-bit channel from its big-endian byte pair, the reverse of write_png.
        image.channels[i] = depth == 16
                                ? static_cast<std::uint16_t>((rows[2 * i] << 8) | rows[2 * i + 1])
                                : rows[i];
    }
    return true;
}

::testing::AssertionResult matches_golden(const std::string& path, const PngImage& actual) {
    const char* regenerate = std::getenv("VTC_REGENERATE_GOLDEN");
    // Any value other than "1" leaves the run comparing against the stored file.
    if (regenerate != nullptr && std::string(regenerate) == "1") {
        return write_png(path, actual) ? ::testing::AssertionSuccess()
                                       : ::testing::AssertionFailure() << "cannot write " << path;
    }
    PngImage expected;
    if (!read_png(path, expected)) {
        return ::testing::AssertionFailure()
               << "missing " << path << " (VTC_REGENERATE_GOLDEN=1 writes it)";
    }
    // A size or depth mismatch is reported on its own, before any channel comparison, since the
    // channel arrays would not line up.
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.bit_depth != actual.bit_depth) {
        return ::testing::AssertionFailure()
               << path << " is " << expected.width << "x" << expected.height << " at "
               << expected.bit_depth << " bits, the image " << actual.width << "x" << actual.height
               << " at " << actual.bit_depth;
    }
    // Counts differing channels, not pixels, so one changed pixel can add up to four.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < actual.channels.size(); ++i) {
        differing += actual.channels[i] != expected.channels[i] ? 1 : 0;
    }
    if (differing == 0) {
        return ::testing::AssertionSuccess();
    }
    // The actual image keeps the golden file's name but goes under the test temp directory; a
    // failure to write it is not reported.
    const std::string written =
        ::testing::TempDir() + std::filesystem::path(path).filename().string();
    write_png(written, actual);
    return ::testing::AssertionFailure()
           << differing << " channels differ from " << path << "; the image is in " << written;
}

} // namespace vtc::test
