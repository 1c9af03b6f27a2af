/*
 * Writes a rendered image to a PNG file through the simplified libpng API and answers an error
 * text instead of throwing.
 */
#include "tools/png_writer.h"

#include <png.h>

#include <cstring>

namespace vtc::devhost {

std::string write_png(const std::string& path, const RenderedImage& image) {
    if (image.width() <= 0 || image.height() <= 0)
        return "the image is empty";
    const std::vector<uint8_t> rgba = image.to_rgba8_top_down();
    png_image png;
    // The simplified API needs a zeroed png_image with its version set; a row stride of 0 means
    // tightly packed rows of width times four bytes.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = static_cast<png_uint_32>(image.height());
    png.format = PNG_FORMAT_RGBA;
    if (png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr) == 0) {
        std::string error = png.message;
        png_image_free(&png);
        // png_image_free releases what the failed write kept, and an empty libpng message falls
        // back to naming the path.
        return error.empty() ? "cannot write " + path : error;
    }
    return {};
}

} // namespace vtc::devhost
