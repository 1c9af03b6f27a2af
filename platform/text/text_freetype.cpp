// Text over fontconfig (face lookup), HarfBuzz (shaping) and FreeType (glyph coverage).
// FreeType objects are never shared between threads: each thread owns its library and faces.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/text.h"

namespace vtc::platform {

namespace {

// Windows family names the gauges ask for, and the installed faces that stand in for them, in
// order of preference. The monospace stand-in keeps changing values from jittering.
struct FamilyMapping {
    // Read by installed_family: each Windows name tries its faces in order, and the first one
    // installed under that exact name wins.
    std::string_view windows_name;
    std::array<std::string_view, 3> faces;
};

constexpr std::array<FamilyMapping, 3> kFamilyTable{{
    {"Segoe UI", {"Noto Sans", "DejaVu Sans", "Liberation Sans"}},
    {"Consolas", {"DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono"}},
    {"Arial", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
}};

// Glyph bytes one line may hold; far above any mask the renderer accepts.
constexpr std::size_t kMaxLineGlyphBytes = 64u * 1024u * 1024u;

// Starts at 1 and is bumped on every backend selection or override change; callers only compare
// values for change.
std::atomic<std::uint64_t> g_generation{1};
// Read by every thread in thread_text_system and written by select_text_backend.
std::atomic<TextBackend> g_backend{TextBackend::system};
// The calling thread's override, not owned here; it takes precedence over the backend selection.
thread_local TextSystem* t_override = nullptr;

// A configuration of our own rather than the process-wide one, so that the host's use of
// fontconfig and ours never touch each other's state.
class FontConfiguration {
public:
    // FcInitLoadConfigAndFonts may return null, so the face lookups check fontconfig_ready before
    // using the configuration.
    FontConfiguration() : config_(FcInitLoadConfigAndFonts()) {}
    ~FontConfiguration() {
        if (config_ != nullptr) {
            FcConfigDestroy(config_);
        }
    }
    FontConfiguration(const FontConfiguration&) = delete;
    FontConfiguration& operator=(const FontConfiguration&) = delete;
    FcConfig* get() const { return config_; }

private:
    FcConfig* config_;
};

// A function-local static: the configuration is built once per process on first use, shared by all
// threads, and destroyed at exit.
FcConfig* font_config() {
    static const FontConfiguration configuration;
    return configuration.get();
}

bool fontconfig_ready() {
    return font_config() != nullptr;
}

// Uses fontconfig's list, which matches the family name without the configuration's substitutions,
// so an alias does not count as installed. Any allocation failure gives false.
bool family_installed_exactly(std::string_view family) {
    if (!fontconfig_ready()) {
        return false;
    }
    const std::string name(family);
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return false;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = objects != nullptr ? FcFontList(font_config(), pattern, objects) : nullptr;
    const bool found = fonts != nullptr && fonts->nfont > 0;
    if (fonts != nullptr) {
        FcFontSetDestroy(fonts);
    }
    if (objects != nullptr) {
        FcObjectSetDestroy(objects);
    }
    FcPatternDestroy(pattern);
    return found;
}

// Characters in these ranges are given the face of the character before them, so layout_line keeps
// them in the same run.
bool is_default_ignorable(char32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || c == 0x00AD ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

// The characters layout_line splits lines on; they are never shaped.
bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Han characters take the language of the text around them; the layout locale says nothing.
const char* language_hint(char32_t c) {
    // The listed ranges ask for Japanese or Korean faces. Every other character, Han included,
    // gets no language hint, so fontconfig's own ordering decides.
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF)) {
        return "ja";
    }
    if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
        (c >= 0x3130 && c <= 0x318F)) {
        return "ko";
    }
    return nullptr;
}

// Identifies a face by its file and its index within that file; the ordering makes it usable as
// the faces_ map key.
struct FaceKey {
    std::string file;
    int index = 0;
    bool operator<(const FaceKey& other) const {
        return std::tie(file, index) < std::tie(other.file, other.index);
    }
};

// A face to draw with, where embolden is fontconfig's request to thicken outlines, applied in
// render_glyph. The FT_Face itself is owned by the faces_ map.
struct Face {
    FT_Face face = nullptr;
    bool embolden = false;
};

// A glyph as placed in a layout: its pixel box, and the offset of its coverage inside the layout's
// shared byte buffer.
struct RenderedGlyph {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t offset = 0;
};

// One glyph as FreeType renders it at one size and one sub-pixel offset.
struct GlyphKey {
    FT_Face face = nullptr;
    FT_F26Dot6 size = 0;
    FT_UInt glyph = 0;
    FT_Pos dx = 0; // 26.6 offsets within the pixel
    FT_Pos dy = 0;
    // Part of the key because emboldened and plain renderings of one glyph differ.
    bool embolden = false;
    bool operator==(const GlyphKey& other) const {
        return face == other.face && size == other.size && glyph == other.glyph && dx == other.dx &&
               dy == other.dy && embolden == other.embolden;
    }
};

// Starts from the face pointer's hash and mixes each remaining field into it in turn.
struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& key) const noexcept {
        std::size_t hash = std::hash<const void*>{}(key.face);
        for (const auto part :
             {static_cast<std::size_t>(key.size), static_cast<std::size_t>(key.glyph),
              static_cast<std::size_t>(key.dx), static_cast<std::size_t>(key.dy),
              static_cast<std::size_t>(key.embolden)}) {
            hash ^= part + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
        }
        return hash;
    }
};

struct RenderedBitmap {
    bool drawn = false;    // false: the glyph has no ink or could not be rendered
    std::int32_t left = 0; // FreeType's bitmap_left and bitmap_top
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> bytes; // rows of `width` bytes, top row first
};

// Holds the coverage of all glyphs in one buffer; glyph() returns pointers into it, which stay
// valid only while the layout lives unchanged.
class FreeTypeLayout final : public TextLayout {
public:
    float baseline = 0.0f;
    std::vector<RenderedGlyph> glyphs;
    std::vector<std::uint8_t> bytes;

    float first_baseline() const override { return baseline; }
    std::size_t glyph_count() const override { return glyphs.size(); }
    GlyphCoverage glyph(std::size_t index) const override {
        // at() throws for an index at or past glyph_count().
        const RenderedGlyph& g = glyphs.at(index);
        return {g.left, g.top, g.width, g.height, bytes.data() + g.offset};
    }
};

class FreeTypeSystem final : public TextSystem {
public:
    // When FreeType fails to initialise, library_ stays null and layout_line returns null for
    // every call.
    FreeTypeSystem() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
        }
    }
    // HarfBuzz fonts are released before the faces they were created from. Faces that failed to
    // open were stored as null and are skipped.
    ~FreeTypeSystem() override {
        for (auto& entry : shapers_) {
            hb_font_destroy(entry.second);
        }
        for (auto& entry : faces_) {
            if (entry.second != nullptr) {
                FT_Done_Face(entry.second);
            }
        }
        if (library_ != nullptr) {
            FT_Done_FreeType(library_);
        }
    }
    FreeTypeSystem(const FreeTypeSystem&) = delete;
    FreeTypeSystem& operator=(const FreeTypeSystem&) = delete;

    bool family_present(std::string_view family) override {
        return installed_family(family).has_value();
    }

    std::unique_ptr<TextLayout> layout_line(std::u32string_view text, std::string_view family,
                                            int weight, float size) override;

private:
    std::optional<std::string> installed_family(std::string_view family);
    std::optional<Face> primary_face(const std::string& family, int weight);
    std::optional<Face> fallback_face(const std::string& family, int weight, char32_t c);
    std::optional<Face> face_from_pattern(FcPattern* font);
    std::optional<Face> first_sorted_face(FcPattern* pattern, std::optional<char32_t> needed);
    FT_Face open_face(const FaceKey& key);
    hb_font_t* shaper(FT_Face face);
    const RenderedBitmap& render_glyph(const Face& face, FT_F26Dot6 size, FT_UInt glyph, FT_Pos dx,
                                       FT_Pos dy);
    bool shape_run(FreeTypeLayout& layout, const Face& face, std::u32string_view text,
                   std::size_t start, std::size_t length, float size, std::int64_t& pen_x,
                   std::int32_t baseline_row);

    FT_Library library_ = nullptr;
    // Every face opened, keyed by file and index. Failed opens are kept as null, so each file is
    // tried once per thread.
    std::map<FaceKey, FT_Face> faces_;
    // One HarfBuzz font per face, kept so that its shape plans are reused from text to text.
    std::map<FT_Face, hb_font_t*> shapers_;
    // Glyphs rendered before: values change every frame, their digits do not.
    std::unordered_map<GlyphKey, RenderedBitmap, GlyphKeyHash> glyphs_;
    // std::less<> lets installed_family look up a string_view without building a string. A name
    // with no installed face is cached as nullopt.
    std::map<std::string, std::optional<std::string>, std::less<>> families_;
    // Cached by family and weight, failures included.
    std::map<std::pair<std::string, int>, std::optional<Face>> primaries_;
    // Cached by family, weight and character, including nullopt when no face covers the character;
    // entries are never evicted.
    std::map<std::tuple<std::string, int, char32_t>, std::optional<Face>> fallbacks_;
};

std::optional<std::string> FreeTypeSystem::installed_family(std::string_view family) {
    if (auto found = families_.find(family); found != families_.end()) {
        return found->second;
    }
    std::optional<std::string> result;
    for (const FamilyMapping& mapping : kFamilyTable) {
        if (mapping.windows_name != family) {
            continue;
        }
        for (std::string_view face : mapping.faces) {
            if (family_installed_exactly(face)) {
                result = std::string(face);
                break;
            }
        }
    }
    if (!result && family_installed_exactly(family)) {
        result = std::string(family);
    }
    families_.emplace(std::string(family), result);
    return result;
}

// Faces that are not scalable are closed and recorded as null, so only scalable faces are ever
// returned.
FT_Face FreeTypeSystem::open_face(const FaceKey& key) {
    if (auto found = faces_.find(key); found != faces_.end()) {
        return found->second;
    }
    FT_Face face = nullptr;
    if (library_ == nullptr || FT_New_Face(library_, key.file.c_str(), key.index, &face) != 0) {
        face = nullptr;
    }
    if (face != nullptr && (face->face_flags & FT_FACE_FLAG_SCALABLE) == 0) {
        FT_Done_Face(face);
        face = nullptr;
    }
    faces_.emplace(key, face);
    return face;
}

// The layout locale, resolved once under a static guard: HarfBuzz publishes a language on first
// use through atomics of its own, which the thread checker cannot see.
hb_language_t layout_language() {
    // A function-local static, so the language is resolved once even when several threads call
    // this at the same time.
    static const hb_language_t language = hb_language_from_string("en-us", -1);
    return language;
}

// Creates one HarfBuzz font per face on first use and keeps it. Later calls let hb_ft_font_changed
// refresh it from the face's current size, which shape_run sets just before.
hb_font_t* FreeTypeSystem::shaper(FT_Face face) {
    if (auto found = shapers_.find(face); found != shapers_.end()) {
        hb_ft_font_changed(found->second); // the face's size may have changed since
        return found->second;
    }
    hb_font_t* font = hb_ft_font_create_referenced(face);
    // HarfBuzz hands back its empty font on failure; that result is not cached, so the next call
    // tries again.
    if (font == hb_font_get_empty()) {
        return nullptr;
    }
    // Shaping metrics come from outlines loaded without hinting and without embedded bitmaps.
    hb_ft_font_set_load_flags(font, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    shapers_.emplace(face, font);
    return font;
}

// Turns a matched pattern into a face. It needs a file name and rejects colour fonts; the index
// and embolden flag default to 0 and false when absent.
std::optional<Face> FreeTypeSystem::face_from_pattern(FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    FcBool color = FcFalse;
    FcBool embolden = FcFalse;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) {
        return std::nullopt;
    }
    if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color == FcTrue) {
        return std::nullopt;
    }
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FcPatternGetBool(font, FC_EMBOLDEN, 0, &embolden);
    FT_Face face = open_face({reinterpret_cast<const char*>(file), index});
    if (face == nullptr) {
        return std::nullopt;
    }
    return Face{face, embolden == FcTrue};
}

// A pattern asking for the family at the weight, completed by the configuration.
FcPattern* make_pattern(const std::string& family, int weight, const char* language) {
    // The caller owns and destroys the returned pattern; the result is null when creation or
    // substitution fails.
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) {
        return nullptr;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (language != nullptr) {
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    }
    if (FcConfigSubstitute(font_config(), pattern, FcMatchPattern) != FcTrue) {
        FcPatternDestroy(pattern);
        return nullptr;
    }
    // Fills in default values for properties the request and the configuration left unset.
    FcDefaultSubstitute(pattern);
    return pattern;
}

// The first face of the configuration's list sorted for the pattern that opens as a plain face
// and, when a character is needed, covers it.
std::optional<Face> FreeTypeSystem::first_sorted_face(FcPattern* pattern,
                                                      std::optional<char32_t> needed) {
    std::optional<Face> result;
    FcResult sort_result = FcResultNoMatch;
    // With trimming on, fonts that add no characters beyond those earlier in the list are left
    // out.
    FcFontSet* sorted = FcFontSort(font_config(), pattern, FcTrue, nullptr, &sort_result);
    if (sorted == nullptr) {
        return result;
    }
    // Stops at the first candidate that opens. Colour faces, unopenable files and, when a
    // character is needed, fonts not covering it are passed over.
    for (int i = 0; i < sorted->nfont && !result; ++i) {
        if (needed) {
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
                FcCharSetHasChar(charset, *needed) != FcTrue) {
                continue;
            }
        }
        // Merges the request into the candidate, so properties such as embolden reflect this
        // request.
        if (FcPattern* font = FcFontRenderPrepare(font_config(), pattern, sorted->fonts[i])) {
            result = face_from_pattern(font);
            FcPatternDestroy(font);
        }
    }
    FcFontSetDestroy(sorted);
    return result;
}

// Tries the best match first and, failing that, the sorted list. The outcome, none included, is
// cached per family and weight.
std::optional<Face> FreeTypeSystem::primary_face(const std::string& family, int weight) {
    const auto key = std::make_pair(family, weight);
    if (auto found = primaries_.find(key); found != primaries_.end()) {
        return found->second;
    }
    std::optional<Face> result;
    if (fontconfig_ready()) {
        if (FcPattern* pattern = make_pattern(family, weight, nullptr)) {
            FcResult match_result = FcResultNoMatch;
            if (FcPattern* font = FcFontMatch(font_config(), pattern, &match_result)) {
                result = face_from_pattern(font);
                FcPatternDestroy(font);
            }
            // A colour face as the best match: take the first plain face of the sorted list.
            if (!result) {
                result = first_sorted_face(pattern, std::nullopt);
            }
            FcPatternDestroy(pattern);
        }
    }
    primaries_.emplace(key, result);
    return result;
}

// Searches the family's sorted list for a face covering c, with a language hint for some scripts;
// cached per family, weight and character, failures included.
std::optional<Face> FreeTypeSystem::fallback_face(const std::string& family, int weight,
                                                  char32_t c) {
    const auto key = std::make_tuple(family, weight, c);
    if (auto found = fallbacks_.find(key); found != fallbacks_.end()) {
        return found->second;
    }
    std::optional<Face> result;
    if (fontconfig_ready()) {
        if (FcPattern* pattern = make_pattern(family, weight, language_hint(c))) {
            result = first_sorted_face(pattern, c);
            FcPatternDestroy(pattern);
        }
    }
    fallbacks_.emplace(key, result);
    return result;
}

// Returns a reference into glyphs_, valid only until a later call may clear the cache; shape_run
// copies the bytes before rendering the next glyph.
const RenderedBitmap& FreeTypeSystem::render_glyph(const Face& face, FT_F26Dot6 size, FT_UInt glyph,
                                                   FT_Pos dx, FT_Pos dy) {
    const GlyphKey key{face.face, size, glyph, dx, dy, face.embolden};
    if (const auto found = glyphs_.find(key); found != glyphs_.end()) {
        return found->second;
    }
    // When the cache reaches 4096 entries it is emptied entirely before the new glyph is added.
    constexpr std::size_t kKeptGlyphs = 4096;
    if (glyphs_.size() >= kKeptGlyphs) {
        glyphs_.clear();
    }
    // Every outcome, failures included, is cached, so a glyph that cannot be drawn is not retried
    // under the same key.
    const auto keep = [&](RenderedBitmap&& rendered) -> const RenderedBitmap& {
        return glyphs_.emplace(key, std::move(rendered)).first->second;
    };
    RenderedBitmap rendered;
    // Embedded bitmaps are refused, so a loaded glyph comes as an outline that can be emboldened
    // and shifted; any other format is cached as not drawn.
    if (FT_Load_Glyph(face.face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) != 0) {
        return keep(std::move(rendered));
    }
    FT_GlyphSlot slot = face.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        return keep(std::move(rendered));
    }
    if (face.embolden) {
        // The strength is one twenty-fourth of the em in 26.6 units at the current size: a
        // 24-pixel em is 1536 units, giving 64, one whole pixel.
        const FT_Pos strength =
            FT_MulFix(face.face->units_per_EM, face.face->size->metrics.y_scale) / 24;
        FT_Outline_EmboldenXY(&slot->outline, strength, strength);
    }
    // Moves the outline by the sub-pixel remainder that shape_run passed. The bitmap's whole-pixel
    // origin plus this shift then lands the glyph on its exact position.
    FT_Outline_Translate(&slot->outline, dx, dy);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        return keep(std::move(rendered));
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) {
        return keep(std::move(rendered));
    }
    rendered.bytes.resize(static_cast<std::size_t>(bitmap.width) * bitmap.rows);
    const int pitch = bitmap.pitch;
    // A negative pitch means FreeType stored the rows bottom first; either way, the rows are
    // copied top row first.
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const unsigned char* source =
            pitch >= 0
                ? bitmap.buffer + static_cast<std::ptrdiff_t>(row) * pitch
                : bitmap.buffer + static_cast<std::ptrdiff_t>(bitmap.rows - 1 - row) * -pitch;
        std::memcpy(rendered.bytes.data() + static_cast<std::size_t>(row) * bitmap.width, source,
                    bitmap.width);
    }
    // bitmap_top is measured upward from the baseline to the top row.
    rendered.left = slot->bitmap_left;
    rendered.top = slot->bitmap_top;
    rendered.width = bitmap.width;
    rendered.rows = bitmap.rows;
    rendered.drawn = true;
    return keep(std::move(rendered));
}

// Shapes length characters from start within text, so HarfBuzz sees the surrounding characters as
// context, and appends the glyphs that have ink to layout. pen_x carries the horizontal position
// in 26.6 units across the runs of one line. Returns false when the face cannot be sized or
// shaped, or when a limit is exceeded.
bool FreeTypeSystem::shape_run(FreeTypeLayout& layout, const Face& face, std::u32string_view text,
                               std::size_t start, std::size_t length, float size,
                               std::int64_t& pen_x, std::int32_t baseline_row) {
    // The em size in 26.6 units at 72 dpi, where points equal pixels: 13.5 pixels gives 864.
    const auto char_size = static_cast<FT_F26Dot6>(std::lround(static_cast<double>(size) * 64.0));
    if (FT_Set_Char_Size(face.face, 0, char_size, 72, 72) != 0) {
        return false;
    }
    hb_font_t* font = shaper(face.face);
    if (font == nullptr) {
        return false;
    }
    hb_buffer_t* buffer = hb_buffer_create();
    const auto release = [&] { hb_buffer_destroy(buffer); };
    // The allocation check catches a buffer that was created but cannot hold anything.
    if (hb_buffer_allocation_successful(buffer) == 0) {
        release();
        return false;
    }
    hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(text.data()),
                        static_cast<int>(text.size()), static_cast<unsigned>(start),
                        static_cast<int>(length));
    hb_buffer_set_language(buffer, layout_language());
    // Direction and script are guessed from the text; the language is fixed to the layout locale.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    // Both arrays have count entries, one per output glyph; after shaping, codepoint holds a glyph
    // index, not a character.
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    bool ok = true;
    for (unsigned i = 0; i < count && ok; ++i) {
        const std::int64_t x = pen_x + positions[i].x_offset;
        const std::int64_t y = positions[i].y_offset;
        pen_x += positions[i].x_advance;
        // Floor division to whole pixels, leaving a 0..63 remainder as the sub-pixel offset: x =
        // -70 gives whole_x = -2 and offset 58.
        const std::int64_t whole_x = x >= 0 ? x / 64 : -((-x + 63) / 64);
        const std::int64_t whole_y = y >= 0 ? y / 64 : -((-y + 63) / 64);
        const RenderedBitmap& bitmap =
            render_glyph(face, char_size, infos[i].codepoint, static_cast<FT_Pos>(x - whole_x * 64),
                         static_cast<FT_Pos>(y - whole_y * 64));
        // Glyphs without ink, such as spaces, still advance the pen but add no entry.
        if (!bitmap.drawn) {
            continue;
        }
        const std::size_t glyph_bytes = bitmap.bytes.size();
        // The limit covers the whole layout's bytes, runs shaped before included.
        if (layout.bytes.size() + glyph_bytes > kMaxLineGlyphBytes) {
            ok = false;
            break;
        }
        RenderedGlyph glyph;
        const std::int64_t left = whole_x + bitmap.left;
        // HarfBuzz and FreeType y grows up while layout y grows down, hence the subtractions from
        // the baseline row.
        const std::int64_t top = static_cast<std::int64_t>(baseline_row) - whole_y - bitmap.top;
        // A position beyond 2^30 either way fails the whole layout before it is narrowed to int32.
        if (left < -(1ll << 30) || left > (1ll << 30) || top < -(1ll << 30) || top > (1ll << 30)) {
            ok = false;
            break;
        }
        glyph.left = static_cast<std::int32_t>(left);
        glyph.top = static_cast<std::int32_t>(top);
        glyph.width = static_cast<std::int32_t>(bitmap.width);
        glyph.height = static_cast<std::int32_t>(bitmap.rows);
        glyph.offset = layout.bytes.size();
        layout.bytes.insert(layout.bytes.end(), bitmap.bytes.begin(), bitmap.bytes.end());
        layout.glyphs.push_back(glyph);
    }
    release();
    return ok;
}

// Returns null for an empty text, a non-finite or non-positive size, a failed FreeType, no primary
// face, an over-deep line count, or any failing run.
std::unique_ptr<TextLayout> FreeTypeSystem::layout_line(std::u32string_view text,
                                                        std::string_view family, int weight,
                                                        float size) {
    if (library_ == nullptr || text.empty() || !std::isfinite(size) || size <= 0.0f) {
        return nullptr;
    }
    // An unknown name is still asked for: fontconfig substitutes on its own.
    const std::string chosen = installed_family(family).value_or(std::string(family));
    const std::optional<Face> primary = primary_face(chosen, weight);
    if (!primary) {
        return nullptr;
    }
    const auto char_size = static_cast<FT_F26Dot6>(std::lround(static_cast<double>(size) * 64.0));
    // Sized here so that the ascender and the line height can be read; shape_run sets the size
    // again for each run's face.
    if (FT_Set_Char_Size(primary->face, 0, char_size, 72, 72) != 0) {
        return nullptr;
    }
    auto layout = std::make_unique<FreeTypeLayout>();
    // Baselines sit on whole pixels.
    const auto baseline_row = static_cast<std::int32_t>(
        std::lround(static_cast<double>(primary->face->size->metrics.ascender) / 64.0));
    layout->baseline = static_cast<float>(baseline_row);

    // Other control characters take the room of a space rather than showing a missing glyph.
    std::u32string characters(text);
    // Only C0 controls other than CR and LF, and DEL, are replaced. The length stays the same, so
    // indices into chosen_faces still match the text.
    for (char32_t& c : characters) {
        if ((c < 0x20 && c != U'\n' && c != U'\r') || c == 0x7F) {
            c = U' ';
        }
    }
    // At least one pixel, so successive lines never share a baseline.
    const auto line_height = std::max<std::int32_t>(
        1, static_cast<std::int32_t>(
               std::lround(static_cast<double>(primary->face->size->metrics.height) / 64.0)));

    // Split into runs of one face each; marks such as variation selectors stay with their base.
    std::vector<Face> chosen_faces(characters.size(), *primary);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        // A character at index 0 keeps the primary face even when it is ignorable.
        if (is_default_ignorable(c) && i > 0) {
            chosen_faces[i] = chosen_faces[i - 1];
            continue;
        }
        // Characters the primary face covers keep it. For the rest a fallback is sought; when none
        // is found, the primary face stays and draws its missing glyph.
        if (is_line_break(c) || FT_Get_Char_Index(primary->face, c) != 0) {
            continue;
        }
        if (std::optional<Face> other = fallback_face(chosen, weight, c)) {
            chosen_faces[i] = *other;
        }
    }
    // Hard line breaks start a new line; nothing wraps.
    std::int64_t line_baseline = baseline_row;
    std::size_t line_start = 0;
    // The <= test lets a text that ends in a break reach its final empty line, which advances the
    // baseline but adds no glyphs.
    while (line_start <= characters.size()) {
        std::size_t line_end = line_start;
        while (line_end < characters.size() && !is_line_break(characters[line_end])) {
            ++line_end;
        }
        // Checked before each line, so a text with very many breaks fails instead of overflowing
        // the int32 baseline.
        if (line_baseline > (1ll << 30)) {
            return nullptr;
        }
        const std::u32string_view line(characters.data() + line_start, line_end - line_start);
        std::int64_t pen_x = 0;
        std::size_t start = 0;
        // A run grows while the next character has the same face and embolden flag. shape_run gets
        // the whole line so shaping sees the neighbouring characters.
        while (start < line.size()) {
            std::size_t end = start + 1;
            const Face& face = chosen_faces[line_start + start];
            while (end < line.size() && chosen_faces[line_start + end].face == face.face &&
                   chosen_faces[line_start + end].embolden == face.embolden) {
                ++end;
            }
            if (!shape_run(*layout, face, line, start, end - start, size, pen_x,
                           static_cast<std::int32_t>(line_baseline))) {
                return nullptr;
            }
            start = end;
        }
        // The last line ends at the end of the text.
        if (line_end >= characters.size()) {
            break;
        }
        // CR LF is one break.
        line_start = line_end + 1;
        // A CR followed by LF is consumed as one break, so it advances the baseline once.
        if (characters[line_end] == U'\r' && line_start < characters.size() &&
            characters[line_start] == U'\n') {
            ++line_start;
        }
        line_baseline += line_height;
    }
    return layout;
}

// Each thread gets its own FreeTypeSystem, built on its first call and destroyed when the thread
// exits.
TextSystem* system_for_thread() {
    thread_local FreeTypeSystem system;
    return &system;
}

} // namespace

// Bumps the generation after storing, so a cache that sees the new generation also reads the new
// backend.
void select_text_backend(TextBackend backend) noexcept {
    g_backend.store(backend);
    g_generation.fetch_add(1);
}

// Bumps the process-wide generation, so caches everywhere see a change even though the override
// applies to this thread only.
void set_thread_text_system(TextSystem* system) noexcept {
    t_override = system;
    g_generation.fetch_add(1);
}

TextSystem* thread_text_system() noexcept {
    // An override wins even when bitmap_only is selected.
    if (t_override != nullptr) {
        return t_override;
    }
    if (g_backend.load() == TextBackend::bitmap_only) {
        return nullptr;
    }
    // Building the thread's system may throw; the caller then gets null instead of an exception
    // escaping this noexcept function.
    try {
        return system_for_thread();
    } catch (...) {
        return nullptr;
    }
}

std::uint64_t text_backend_generation() noexcept {
    return g_generation.load();
}

} // namespace vtc::platform
