/*
 * Turns a UTF-8 string into an 8-bit coverage mask through the platform text system, caches the
 * masks per thread, and falls back to a built-in 5 x 7 dot font when no mask can be made.
 * rasterize_text checks its input and looks the key up in the thread's TextCache. On a miss it
 * lays out one line, measures the ink with a GlyphRunSink pass, then copies glyph coverage into a
 * mask with a 2-pixel margin. make_text_line and fit_text wrap the result in a TextLine;
 * trim_text_line crops it to its ink, and draw_text_line hands it to Canvas::blit_mask or draws
 * dots with fill_rect.
 */
#include "render/canvas/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/encoding/utf8.h"
#include "platform/text/text.h"

namespace vtc {

namespace internal {

namespace {

// Inputs beyond these limits are rejected before the cache is touched, so they are never cached.
constexpr std::size_t kMaxTextBytes = 4096;
constexpr float kMaxTextSize = 4096.0f;
constexpr std::size_t kCacheCapacity = 96;
// A mask must pass all three limits; the pixel limit is the tighter one. For example, 16384 x 1024
// is exactly 16777216 pixels and passes, while 16384 x 4096 fits both side limits but fails on
// pixels.
constexpr std::int64_t kMaxMaskWidth = 16384;
constexpr std::int64_t kMaxMaskHeight = 4096;
constexpr std::int64_t kMaxMaskPixels = 16777216;

// The key is family, weight, size_key and text; hash is stored only to skip full comparisons
// during probing.
struct TextCacheEntry {
    std::int32_t family = 0;
    std::int32_t weight = 0;
    long size_key = 0;
    std::size_t hash = 0;
    std::string text;
    std::shared_ptr<const RasterizedText> result;
};

// The last 96 texts in the order they were added, with an open-addressing index over them so
// that a lookup costs the same whatever the cache holds. The oldest entry leaves first.
class TextCache {
public:
    static constexpr std::size_t kSlots = 256; // a power of two, well above the capacity
    static_assert(kSlots > 2 * kCacheCapacity);

    void reset() {
        for (TextCacheEntry& entry : ring_) {
            entry.result.reset();
        }
        index_.fill(kNone);
        oldest_ = 0;
        count_ = 0;
    }

    std::size_t size() const noexcept { return count_; }

    // Linear probing from the hash's home slot until an empty slot. The loop always ends because
    // kSlots exceeds twice the capacity, so the index never fills.
    const TextCacheEntry* find(std::string_view text, std::int32_t family, std::int32_t weight,
                               long size_key, std::size_t hash) const noexcept {
        for (std::size_t slot = hash & (kSlots - 1);; slot = (slot + 1) & (kSlots - 1)) {
            const std::int16_t at = index_[slot];
            if (at == kNone) {
                return nullptr;
            }
            const TextCacheEntry& entry = ring_[static_cast<std::size_t>(at)];
            if (entry.hash == hash && entry.family == family && entry.weight == weight &&
                entry.size_key == size_key && entry.text == text) {
                return &entry;
            }
        }
    }

    // Adds an entry that find() did not hold, evicting the oldest when full. May throw while
    // copying the text; the cache stays consistent.
    void add(std::string_view text, std::int32_t family, std::int32_t weight, long size_key,
             std::size_t hash, std::shared_ptr<const RasterizedText> result) {
        // Evicting first keeps count_ below capacity, so the slot computed next is free (it is the
        // one just vacated when the cache was full).
        if (count_ == kCacheCapacity) {
            unindex(oldest_);
            ring_[oldest_].result.reset();
            oldest_ = (oldest_ + 1) % kCacheCapacity;
            --count_;
        }
        const std::size_t at = (oldest_ + count_) % kCacheCapacity;
        TextCacheEntry& entry = ring_[at];
        entry.text.assign(text);
        entry.family = family;
        entry.weight = weight;
        entry.size_key = size_key;
        entry.hash = hash;
        entry.result = std::move(result);
        // Needs no duplicate check, because callers add only after find() missed.
        std::size_t slot = hash & (kSlots - 1);
        while (index_[slot] != kNone) {
            slot = (slot + 1) & (kSlots - 1);
        }
        // Ring positions are below 96, so they fit the 16-bit index, which reserves -1 for an
        // empty slot.
        index_[slot] = static_cast<std::int16_t>(at);
        ++count_;
    }

    // The text backend generation that the entries were made under; thread_cache() compares it on
    // every use.
    std::uint64_t generation = 0;

private:
    static constexpr std::int16_t kNone = -1;

    // Removes ring entry `at` from the index, moving later entries of its probe run back so
    // that every entry stays reachable from its home slot.
    void unindex(std::size_t at) noexcept {
        // The entry is always indexed somewhere in the probe run from its home slot, so this
        // search ends.
        std::size_t slot = ring_[at].hash & (kSlots - 1);
        while (index_[slot] != static_cast<std::int16_t>(at)) {
            slot = (slot + 1) & (kSlots - 1);
        }
        std::size_t hole = slot;
        // Backward-shift deletion: scans to the end of the run and moves into the hole each entry
        // whose probe path passes through it, instead of leaving a tombstone.
        for (std::size_t next = (hole + 1) & (kSlots - 1); index_[next] != kNone;
             next = (next + 1) & (kSlots - 1)) {
            const std::size_t home =
                ring_[static_cast<std::size_t>(index_[next])].hash & (kSlots - 1);
            // The entry at `next` may move into the hole when its home is not between the hole
            // (exclusive) and `next` (inclusive), going round the table.
            const bool stays =
                hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
            // For example, with the hole at 255 and next at 1 (wrapped), an entry whose home is 0
            // stays, because moving it to 255 would put it before its home. An entry whose home is
            // 254 moves into the hole.
            if (!stays) {
                index_[hole] = index_[next];
                hole = next;
            }
        }
        // The last hole left is the end of the shortened run, so later probes stop there.
        index_[hole] = kNone;
    }

    std::array<TextCacheEntry, kCacheCapacity> ring_{};
    // Every slot starts empty; a value-initialised array of zeros would point every slot at ring
    // entry 0.
    std::array<std::int16_t, kSlots> index_ = make_empty_index();
    std::size_t oldest_ = 0; // ring index of the oldest entry
    std::size_t count_ = 0;

    static std::array<std::int16_t, kSlots> make_empty_index() {
        std::array<std::int16_t, kSlots> index{};
        index.fill(kNone);
        return index;
    }
};

TextCache& thread_cache() {
    thread_local TextCache cache;
    // Checked on every call, including text_cache_size(), so a backend change empties the cache
    // before any lookup can return an old mask.
    const std::uint64_t generation = platform::text_backend_generation();
    if (cache.generation != generation) {
        // Results of another text backend must not leak into this one.
        cache.reset();
        cache.generation = generation;
    }
    return cache;
}

// Folds family, weight and size_key into the string hash one by one, so the same text at another
// size or weight lands elsewhere.
std::size_t text_key_hash(std::string_view text, std::int32_t family, std::int32_t weight,
                          long size_key) noexcept {
    std::size_t hash = std::hash<std::string_view>{}(text);
    for (const auto part : {static_cast<std::size_t>(family), static_cast<std::size_t>(weight),
                            static_cast<std::size_t>(size_key)}) {
        hash ^= part + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    }
    return hash;
}

// Collects glyph coverage the way one drawing pass does: ink bounds in the measuring pass
// (no target), coverage merged by maximum into the target in the drawing pass.
class GlyphRunSink {
public:
    explicit GlyphRunSink(RasterizedText* target) : target_(target) {}

    // Stops at the first glyph that fails; the bounds or coverage gathered so far are then not
    // used.
    bool draw(const platform::TextLayout& layout, std::int64_t origin_x, std::int64_t origin_y) {
        for (std::size_t i = 0; i < layout.glyph_count() && !failed_; ++i) {
            draw_glyph_run(layout.glyph(i), origin_x, origin_y);
        }
        return !failed_;
    }

    bool has_bounds() const { return has_bounds_; }
    std::int64_t left() const { return left_; }
    std::int64_t top() const { return top_; }
    std::int64_t right() const { return right_; }
    std::int64_t bottom() const { return bottom_; }

private:
    void draw_glyph_run(const platform::GlyphCoverage& glyph, std::int64_t origin_x,
                        std::int64_t origin_y) {
        // Empty glyphs (such as spaces) add neither ink bounds nor coverage.
        if (glyph.width <= 0 || glyph.height <= 0) {
            return;
        }
        const std::int64_t left = origin_x + glyph.left;
        const std::int64_t top = origin_y + glyph.top;
        const std::int64_t right = left + glyph.width;
        const std::int64_t bottom = top + glyph.height;
        // Measuring pass: grows the union of all glyph rectangles, taking the first glyph whole.
        if (target_ == nullptr) {
            if (!has_bounds_) {
                left_ = left;
                top_ = top;
                right_ = right;
                bottom_ = bottom;
                has_bounds_ = true;
            } else {
                left_ = std::min(left_, left);
                top_ = std::min(top_, top);
                right_ = std::max(right_, right);
                bottom_ = std::max(bottom_, bottom);
            }
            return;
        }
        const std::int64_t width = glyph.width;
        const std::int64_t height = glyph.height;
        // Glyph bytes are read as rows of exactly `width` bytes with no padding.
        if (width > kMaxMaskWidth || height > kMaxMaskHeight || width * height > kMaxMaskPixels ||
            glyph.bytes == nullptr) {
            failed_ = true;
            return;
        }
        // A glyph that would stray outside the mask fails the whole draw instead of being clipped.
        if (left < 0 || top < 0 || right > target_->width || bottom > target_->height) {
            failed_ = true;
            return;
        }
        std::uint8_t* mask = target_->coverage.data();
        for (std::int64_t row = 0; row < height; ++row) {
            const std::uint8_t* source = glyph.bytes + row * width;
            std::uint8_t* dest = mask + (top + row) * target_->width + left;
            for (std::int64_t col = 0; col < width; ++col) {
                // Taking the maximum keeps overlapping glyphs from brightening each other, and
                // makes the result independent of glyph order.
                dest[col] = std::max(dest[col], source[col]);
            }
        }
    }

    RasterizedText* target_;
    std::int64_t left_ = 0;
    std::int64_t top_ = 0;
    std::int64_t right_ = 0;
    std::int64_t bottom_ = 0;
    bool has_bounds_ = false;
    bool failed_ = false;
};

void empty_result(RasterizedText& result) {
    result.width = 0;
    result.height = 0;
    result.baseline = 0;
    // Swapping with an empty vector releases the memory, which a clear() would keep.
    std::vector<std::uint8_t>().swap(result.coverage);
}

void rasterize_into(RasterizedText& result, std::string_view text, std::int32_t family,
                    std::int32_t weight, float size) {
    std::u32string characters;
    // Every early return leaves the result as constructed. The caller still caches it, so the same
    // key is not tried again until it is evicted or the backend generation changes.
    if (!platform::decode_utf8(text, characters) || characters.empty()) {
        return;
    }
    platform::TextSystem* system = platform::thread_text_system();
    if (system == nullptr) {
        return;
    }
    const std::string name = pick_font_family(system, family);
    const std::unique_ptr<platform::TextLayout> layout =
        system->layout_line(characters, name, font_weight_value(weight), size);
    if (layout == nullptr) {
        return;
    }
    // Draws once at origin 0,0 with no target, only to learn the ink extent.
    GlyphRunSink measure(nullptr);
    if (!measure.draw(*layout, 0, 0) || !measure.has_bounds()) {
        return;
    }
    // Adds 2 pixels of margin on each side. For example, ink from x = -1 to 30 gives width 35, and
    // the later draw at origin 2 - (-1) = 3 puts the leftmost ink in column 2.
    const std::int64_t width = measure.right() - measure.left() + 4;
    const std::int64_t height = measure.bottom() - measure.top() + 4;
    if (width <= 0 || height <= 0 || width > kMaxMaskWidth || height > kMaxMaskHeight ||
        width * height > kMaxMaskPixels) {
        return;
    }
    const float baseline = layout->first_baseline();
    if (!std::isfinite(baseline)) {
        return;
    }
    result.width = static_cast<std::int32_t>(width);
    result.height = static_cast<std::int32_t>(height);
    result.coverage.assign(static_cast<std::size_t>(width * height), 0);
    // The baseline is moved into mask rows by the same shift as the glyphs. For example, baseline
    // 14 and ink top 3 give row 13, clamped to 0..height.
    const double row =
        std::round(static_cast<double>(baseline) - static_cast<double>(measure.top()) + 2.0);
    result.baseline = static_cast<std::int32_t>(std::clamp(row, 0.0, static_cast<double>(height)));
    GlyphRunSink target(&result);
    // Any glyph failing here leaves a zero-sized result rather than a partly drawn mask.
    if (!target.draw(*layout, 2 - measure.left(), 2 - measure.top())) {
        empty_result(result);
    }
}

} // namespace

std::shared_ptr<const RasterizedText> rasterize_text(std::string_view text, std::int32_t family,
                                                     std::int32_t weight, float size) noexcept {
    if (text.empty() || text.size() > kMaxTextBytes || !std::isfinite(size) || size <= 0.0f ||
        size > kMaxTextSize) {
        return nullptr;
    }
    try {
        TextCache& cache = thread_cache();
        // Sizes are keyed in 1/64 steps: 12.0 and 12.004 both give 768, so they share one cache
        // entry.
        const long size_key = std::lroundf(size * 64.0f);
        const std::size_t hash = text_key_hash(text, family, weight, size_key);
        if (const TextCacheEntry* hit = cache.find(text, family, weight, size_key, hash)) {
            return hit->result;
        }
        auto result = std::make_shared<RasterizedText>();
        rasterize_into(*result, text, family, weight, size);
        // add() may throw after eviction; the catch below then returns nullptr and the new mask is
        // not kept.
        cache.add(text, family, weight, size_key, hash, result);
        return result;
    } catch (...) {
        // Out of memory: nothing is cached, so a later frame tries again.
        return nullptr;
    }
}

std::size_t text_cache_size() noexcept {
    return thread_cache().size();
}

} // namespace internal

namespace {

// 5 x 7 dots per character, one row per byte, bit 4 the leftmost dot, rows from the top.
struct BitmapFont {
    // Indexed by ASCII code; characters never set keep all-zero rows and draw nothing.
    std::array<std::array<std::uint8_t, 7>, 128> glyphs{};

    constexpr void set(char c, std::array<std::uint8_t, 7> rows) {
        glyphs[static_cast<std::size_t>(c)] = rows;
    }

    constexpr BitmapFont() {
        set('-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00});
        set('.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06});
        set('/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10});
        set('0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E});
        set('1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E});
        set('2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F});
        set('3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E});
        set('4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02});
        set('5', {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E});
        set('6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E});
        set('7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08});
        set('8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E});
        set('9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E});
        set(':', {0x00, 0x06, 0x06, 0x00, 0x06, 0x06, 0x00});
        set('A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11});
        set('B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E});
        set('C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E});
        set('D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E});
        set('E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F});
        set('F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10});
        set('G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F});
        set('H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11});
        set('I', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1F});
        set('J', {0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C});
        set('K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11});
        set('L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F});
        set('M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11});
        set('N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11});
        set('O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E});
        set('P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10});
        set('Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D});
        set('R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11});
        set('S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E});
        set('T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04});
        set('U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E});
        set('V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04});
        set('W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A});
        set('X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11});
        set('Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04});
        set('Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F});
    }
};

constexpr BitmapFont kBitmapFont;

// Keeps coordinates in 64-bit while they are computed, then clamps them into the 32-bit rectangle
// fields.
std::int32_t saturate32(std::int64_t value) noexcept {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void use_bitmap_metrics(TextLine& line, std::size_t byte_length) noexcept {
    line.source_x = 0;
    line.source_y = 0;
    // The dot font has no source offset; it is 7 cells tall with the baseline at its bottom edge,
    // and has no height when the text is empty.
    line.width = bitmap_text_width(byte_length, line.cell);
    line.height = byte_length == 0 ? 0 : saturate32(7ll * line.cell);
    line.baseline = line.height;
}

} // namespace

// Maps the family constant to a fixed name; any other value gets the default family.
std::string_view font_family_name(std::int32_t family) noexcept {
    if (family == kFontMenlo) {
        return "Consolas";
    }
    if (family == kFontArial) {
        return "Arial";
    }
    return "Segoe UI";
}

// Any weight constant other than the two named ones maps to 400.
std::int32_t font_weight_value(std::int32_t weight) noexcept {
    if (weight == kWeightMedium) {
        return 500;
    }
    if (weight == kWeightBold) {
        return 700;
    }
    return 400;
}

bool font_family_present(platform::TextSystem* system, std::string_view name) noexcept {
    if (system == nullptr) {
        return false;
    }
    try {
        // Exceptions are turned into "absent", so pick_font_family falls through to the next
        // choice.
        return system->family_present(name);
    } catch (...) {
        return false;
    }
}

// Uses the requested family, else the default family if the system has it. Otherwise it returns
// the requested name anyway and leaves the outcome to layout_line.
std::string pick_font_family(platform::TextSystem* system, std::int32_t family) {
    const std::string_view requested = font_family_name(family);
    if (font_family_present(system, requested)) {
        return std::string(requested);
    }
    if (font_family_present(system, "Segoe UI")) {
        return "Segoe UI";
    }
    return std::string(requested);
}

InkBounds text_ink_bounds(const internal::RasterizedText& mask) noexcept {
    if (mask.width <= 0 || mask.height <= 0 ||
        mask.coverage.size() <
            static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height)) {
        return {};
    }
    // Starts with an inverted box, so the first nonzero byte sets all four edges. right < 0
    // afterwards means the mask had no ink.
    std::int32_t left = mask.width;
    std::int32_t top = mask.height;
    std::int32_t right = -1;
    std::int32_t bottom = -1;
    for (std::int32_t y = 0; y < mask.height; ++y) {
        const std::uint8_t* row = mask.coverage.data() + static_cast<std::size_t>(y) *
                                                             static_cast<std::size_t>(mask.width);
        for (std::int32_t x = 0; x < mask.width; ++x) {
            if (row[x] != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return {};
    }
    // Edges are inclusive, hence the +1. Ink in columns 3..7 gives x 3, width 5.
    return {left, top, right - left + 1, bottom - top + 1};
}

std::int32_t bitmap_text_width(std::size_t byte_length, std::int32_t cell) noexcept {
    if (byte_length == 0) {
        return 0;
    }
    const auto n = static_cast<std::int64_t>(std::min<std::size_t>(byte_length, 4096));
    // Each character is 5 dots plus 1 gap, minus the trailing gap, counted per byte. For example,
    // 3 bytes at cell 2 give 2 * (18 - 1) = 34.
    return saturate32(static_cast<std::int64_t>(std::max(cell, 1)) * (n * 6 - 1));
}

TextLine make_text_line(std::string_view text, std::int32_t family, std::int32_t weight, float size,
                        std::int32_t cell) {
    TextLine line;
    line.cell = std::max(cell, 1);
    line.mask = internal::rasterize_text(text, family, weight, size);
    if (line.has_mask()) {
        line.width = line.mask->width;
        line.height = line.mask->height;
        line.baseline = line.mask->baseline;
    } else {
        use_bitmap_metrics(line, text.size());
    }
    return line;
}

TextLine fit_text(std::string_view text, std::int32_t family, std::int32_t weight, float size,
                  std::int32_t cell, std::int32_t max_width) {
    TextLine line = make_text_line(text, family, weight, size, cell);
    // Lines that already fit are returned unchanged, as are lines with no width, so an empty text
    // never gives a zero divisor below.
    if (line.width <= max_width || line.width <= 0) {
        return line;
    }
    // For example, width 200 and max_width 150 give ratio 0.75, so size 16 becomes 12. Very narrow
    // limits stop at a tenth of the size.
    const float ratio =
        std::clamp(static_cast<float>(max_width) / static_cast<float>(line.width), 0.1f, 1.0f);
    std::int32_t fitted_cell = std::max(cell, 1);
    // The fallback cell is shrunk on its own, because the rebuilt line may still end up with no
    // mask. It stops at 1 even if the text is still too wide.
    while (fitted_cell > 1 && bitmap_text_width(text.size(), fitted_cell) > max_width) {
        --fitted_cell;
    }
    // The rebuilt line is returned as built, without checking its width again.
    return make_text_line(text, family, weight, std::max(size * ratio, 0.1f), fitted_cell);
}

TextLine trim_text_line(TextLine line) noexcept {
    if (!line.has_mask()) {
        return line;
    }
    const InkBounds ink = text_ink_bounds(*line.mask);
    if (ink.width < 1 || ink.height < 1) {
        return line;
    }
    // Crops to the ink by moving the source origin into the mask; the mask itself is shared and
    // left untouched.
    line.source_x = ink.x;
    line.source_y = ink.y;
    line.width = ink.width;
    line.height = ink.height;
    // Rebased to the cropped top and kept inside the cropped height.
    line.baseline = std::clamp(line.baseline - ink.y, 0, ink.height);
    return line;
}

bool draw_text_line(Canvas& canvas, std::int32_t x, std::int32_t y, std::string_view text,
                    const TextLine& line, const Rgba& color, float opacity) noexcept {
    if (line.has_mask()) {
        const internal::RasterizedText& mask = *line.mask;
        // Starts the blit at the cropped origin, with the mask's full width as row stride.
        const std::int64_t offset =
            static_cast<std::int64_t>(line.source_y) * mask.width + line.source_x;
        return canvas.blit_mask(x, y, line.width, line.height, mask.coverage.data() + offset,
                                mask.width, color, opacity);
    }
    const std::int64_t cell = std::max(line.cell, 1);
    const std::size_t count = std::min<std::size_t>(text.size(), 4096);
    const RenderRect& clip = canvas.clip_rect();
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of 128 and above draw nothing but keep their cell, matching bitmap_text_width,
        // which counts bytes.
        if (byte >= 128) {
            continue;
        }
        const std::int64_t left = x + 6 * cell * static_cast<std::int64_t>(i);
        // cell is at least 1, so each later character starts further right; once one starts past
        // the clip, none of the rest can show.
        if (left >= clip.x2) {
            break;
        }
        const std::array<std::uint8_t, 7>& rows = kBitmapFont.glyphs[byte];
        for (std::int64_t r = 0; r < 7; ++r) {
            for (std::int64_t c = 0; c < 5; ++c) {
                if ((rows[static_cast<std::size_t>(r)] & (0x10 >> c)) == 0) {
                    continue;
                }
                const std::int64_t px = left + c * cell;
                const std::int64_t py = y + r * cell;
                // Each lit dot is drawn as a square of cell x cell pixels, clamped to 32 bits so
                // that far-off positions stay in range.
                const RenderRect dot{saturate32(px), saturate32(py), saturate32(px + cell),
                                     saturate32(py + cell)};
                // fill_rect fails only on abort, so the rest of the text is given up.
                if (!canvas.fill_rect(dot, color, opacity)) {
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace vtc
