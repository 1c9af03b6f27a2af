#pragma once

// Text shaping and glyph rasterisation for the gauge renderer. The renderer lays out one line
// of text, asks for each glyph's 8-bit coverage and builds its own masks from them; this layer
// hides the font system (FreeType, HarfBuzz and fontconfig on Linux).
//
// Every object here belongs to one thread: thread_text_system() hands each thread its own
// font state, so the renderer needs no lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vtc::platform {

// One glyph's coverage (0 no ink .. 255 full ink), positioned relative to the layout origin:
// x grows right, y grows down, the origin is the layout's top-left corner.
struct GlyphCoverage {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint8_t* bytes = nullptr; // width * height, rows of `width` bytes
};

// Shaped text. Glyph positions are whole pixels, so a layout drawn at a whole
// pixel origin keeps them.
class TextLayout {
public:
    virtual ~TextLayout() = default;
    // Row of the first line's baseline below the layout's top.
    virtual float first_baseline() const = 0;
    virtual std::size_t glyph_count() const = 0;
    virtual GlyphCoverage glyph(std::size_t index) const = 0;
};

class TextSystem {
public:
    virtual ~TextSystem() = default;
    // True when the family (by its exact name, or one of the faces that stand in for a
    // Windows family name) is installed.
    virtual bool family_present(std::string_view family) = 0;
    // Shapes the text without wrapping (hard line breaks start new lines). weight is an OpenType
    // weight (400, 500, 700), size the em size in pixels. Null on any failure. Characters the
    // family lacks come from other installed faces; colour fonts are never used.
    virtual std::unique_ptr<TextLayout>
    layout_line(std::u32string_view text, std::string_view family, int weight, float size) = 0;
};

enum class TextBackend {
    system,      // the installed fonts
    bitmap_only, // no font system: every text falls back to the renderer's bitmap font
};

// Process-wide choice; tests use bitmap_only for exact images.
void select_text_backend(TextBackend backend) noexcept;

// Replaces the calling thread's text system (null restores the selected backend). The caller
// keeps the object alive while it is installed. For tests.
void set_thread_text_system(TextSystem* system) noexcept;

// The calling thread's text system; null when the selected backend draws no text.
TextSystem* thread_text_system() noexcept;

// Changes whenever the backend selection or a thread's override changes, so that caches of
// rasterised text can tell stale entries.
std::uint64_t text_backend_generation() noexcept;

} // namespace vtc::platform
