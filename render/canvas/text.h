#pragma once

// Text for the gauges: rasterised coverage masks with a per-thread cache, the line record the
// drawers lay out with, shrink-to-fit, and the built-in 5 x 7 bitmap font that draws a text
// whenever the font system gives nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/canvas/canvas.h"
#include "render/records/gauge_records.h"

namespace vtc::platform {
class TextSystem;
}

namespace vtc {

// Style font choices (menus "Helvetica Neue", "Avenir Next", "Menlo", "Arial").
enum FontFamily : std::int32_t {
    kFontHelveticaNeue = 0,
    kFontAvenirNext = 1,
    kFontMenlo = 2,
    kFontArial = 3,
};

// Menus "Regular", "Medium", "Bold".
enum FontWeight : std::int32_t {
    kWeightRegular = 0,
    kWeightMedium = 1,
    kWeightBold = 2,
};

namespace internal {

// A tight 8-bit ink mask with a 2-pixel margin. Empty (0 x 0) records a text that could not be
// rasterised; it is cached like a success.
struct RasterizedText {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t baseline = 0;          // row of the first line's baseline
    std::vector<std::uint8_t> coverage; // row-major, stride = width
};

// Null (not cached) for an empty text, a text above 4096 bytes, or a size that is not finite,
// not above 0 or above 4096. Otherwise the calling thread's cached or new result. Never throws.
std::shared_ptr<const RasterizedText> rasterize_text(std::string_view text, std::int32_t family,
                                                     std::int32_t weight, float size) noexcept;

// Entries in the calling thread's cache (at most 96).
std::size_t text_cache_size() noexcept;

} // namespace internal

// "Consolas" for 2, "Arial" for 3, "Segoe UI" otherwise.
std::string_view font_family_name(std::int32_t family) noexcept;
// 500 for 1, 700 for 2, 400 otherwise.
std::int32_t font_weight_value(std::int32_t weight) noexcept;
// False on a null system or any failure.
bool font_family_present(platform::TextSystem* system, std::string_view name) noexcept;
// The family's name when present, else "Segoe UI" when present, else the requested name.
std::string pick_font_family(platform::TextSystem* system, std::int32_t family);

struct InkBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Bounds of the non-zero bytes; all zero when there are none or the bytes are too few.
InkBounds text_ink_bounds(const internal::RasterizedText& mask) noexcept;

// What the drawers position and draw. Without a usable mask the metrics are the bitmap font's.
struct TextLine {
    std::shared_ptr<const internal::RasterizedText> mask;
    std::int32_t cell = 1; // pixel size of one dot of the bitmap font
    std::int32_t source_x = 0;
    std::int32_t source_y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t baseline = 0; // from the drawn part's top row

    bool has_mask() const noexcept {
        return mask != nullptr && mask->width > 0 && mask->height > 0;
    }
};

// Width of the bitmap-font line: cell * (n * 6 - 1), n = min(bytes, 4096), saturating.
std::int32_t bitmap_text_width(std::size_t byte_length, std::int32_t cell) noexcept;

TextLine make_text_line(std::string_view text, std::int32_t family, std::int32_t weight, float size,
                        std::int32_t cell);
// Shrinks the text to about max_width (the result may still be slightly wider).
TextLine fit_text(std::string_view text, std::int32_t family, std::int32_t weight, float size,
                  std::int32_t cell, std::int32_t max_width);
// Cuts a line with a mask down to its ink so that it is placed by its visible pixels.
TextLine trim_text_line(TextLine line) noexcept;
// False only when aborted.
bool draw_text_line(Canvas& canvas, std::int32_t x, std::int32_t y, std::string_view text,
                    const TextLine& line, const Rgba& color, float opacity) noexcept;

} // namespace vtc
