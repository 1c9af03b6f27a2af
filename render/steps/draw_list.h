#pragma once

// A frame's gauges as a list of drawing steps: the drawers lay a gauge out once and record what
// they would draw, and the list is then drawn over any clip of the frame, as often as needed.
// Drawing a step only ever looks at the pixels inside the clip, so drawing the list over a part
// of the frame gives exactly the pixels that drawing the whole frame gives there. Comparing two
// frames' lists (frame_damage.h) tells where their pixels may differ.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/canvas/canvas.h"
#include "render/canvas/text.h"
#include "render/records/gauge_records.h"

namespace vtc::internal {

enum class DrawOpKind : std::uint8_t {
    fill_rect,
    rounded_rect,
    circle,
    triangle,
    text,
    grid,     // thick lines gathered in one coverage mask, composited once
    polyline, // a track split into a remaining and a travelled mask
};

// A thick segment with round caps, end points in canvas pixels.
struct Capsule {
    double ax = 0.0;
    double ay = 0.0;
    double bx = 0.0;
    double by = 0.0;
};

// Where a polyline's segments come from; segment j joins point j to point j + 1.
struct SegmentSource {
    enum Kind : std::uint8_t {
        route,   // RouteViewPoint; p: scale, offset x, offset y
        profile, // AltitudeViewPoint; p: left, width, total distance, bottom, height, base, span
    };
    Kind kind = route;
    const void* points = nullptr;
    std::uint64_t count = 0;
    std::array<double, 7> p{};
    // A hash of the points: views only borrow them, and other points may later sit at the
    // same address.
    std::uint64_t content = 0;
};

// The hash of `bytes` bytes for SegmentSource::content.
std::uint64_t content_hash(const void* bytes, std::size_t size) noexcept;

Capsule source_segment(const SegmentSource& source, std::uint64_t j) noexcept;

// The same segments from the same points, bit for bit.
bool same_source(const SegmentSource& a, const SegmentSource& b) noexcept;

// The pixels CoverageMask::add_capsule may set, with a pixel to spare.
RenderRect capsule_box(const Capsule& c, double line_width) noexcept;

inline constexpr std::uint64_t kSegmentsPerBlock = 64;

// The altitude of the profile at a distance, interpolated; the end values outside it.
double profile_altitude_at(const AltitudeView& profile, double distance) noexcept;

enum PolylineMask : std::uint8_t {
    kRemainingMask = 0,
    kTravelledMask = 1,
};

// Segments [first, last) of the source, or one explicit capsule.
struct PolylineStep {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    Capsule capsule;
    PolylineMask mask = kRemainingMask;
    bool is_capsule = false;
};

// The area under the travelled part of an elevation profile, one pixel column at a time, drawn
// between the remaining and the travelled line.
struct ProfileFill {
    bool enabled = false;
    std::int64_t left = 0;
    std::int64_t right = 0;
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    double width = 0.0; // right - left
    double share = 0.0; // travelled part of the distance, 0..1
    Rgba color;
    float opacity = 0.0f;
};

// The column after the last one the fill covers.
std::int64_t fill_end(const ProfileFill& fill) noexcept;

struct PolylineOp {
    RenderRect bounds; // the masks' rectangle before clipping
    double line_width = 0.0;
    SegmentSource source;
    std::uint32_t first_step = 0;
    std::uint32_t step_count = 0;
    // Boxes of consecutive blocks of kSegmentsPerBlock segments, so that drawing over a small
    // clip skips most of a long track at once.
    std::uint32_t first_block = 0;
    std::uint32_t block_count = 0;
    Rgba remaining_color;
    Rgba travelled_color;
    float opacity = 0.0f;
    ProfileFill fill;
};

struct GridOp {
    RenderRect bounds;
    double line_width = 0.0;
    std::uint32_t first_capsule = 0;
    std::uint32_t capsule_count = 0;
};

struct TextOp {
    std::int32_t x = 0;
    std::int32_t y = 0;
    TextLine line;
    std::string text; // drawn with the bitmap font when the line has no mask
};

struct DrawOp {
    DrawOpKind kind = DrawOpKind::fill_rect;
    RenderRect bbox; // every pixel the step may write, before clipping
    Rgba color;
    float opacity = 0.0f;
    RenderRect rect; // fill_rect, rounded_rect
    std::int32_t radius = 0;
    std::int32_t cx = 0; // circle
    std::int32_t cy = 0;
    std::int32_t r = 0;
    std::array<double, 6> triangle{};
    std::uint32_t index = 0; // into the texts, grids or polylines
};

// The steps of one frame, item by item. Clearing keeps every buffer, so a list that is reused
// frame after frame stops allocating.
class DrawList {
public:
    void clear() noexcept;
    // A list recorded before, whose work may be reused (the boxes of unchanged tracks); it must
    // stay alive while this list is recorded. Null for none.
    void reuse_from(const DrawList* earlier) noexcept { earlier_ = earlier; }

    // Starts the next item; steps recorded before the first call belong to item 0.
    void begin_item();
    std::size_t item_count() const noexcept { return item_begin_.size(); }
    std::size_t item_begin(std::size_t item) const noexcept { return item_begin_[item]; }
    std::size_t item_end(std::size_t item) const noexcept {
        return item + 1 < item_begin_.size() ? item_begin_[item + 1] : ops_.size();
    }
    std::size_t op_count() const noexcept { return ops_.size(); }
    const DrawOp& op(std::size_t i) const noexcept { return ops_[i]; }
    const TextOp& text_op(const DrawOp& op) const noexcept { return texts_[op.index]; }
    const GridOp& grid_op(const DrawOp& op) const noexcept { return grids_[op.index]; }
    const PolylineOp& polyline_op(const DrawOp& op) const noexcept { return polylines_[op.index]; }
    const Capsule* grid_capsules(const GridOp& grid) const noexcept {
        return capsules_.data() + grid.first_capsule;
    }
    const PolylineStep* steps(const PolylineOp& polyline) const noexcept {
        return steps_.data() + polyline.first_step;
    }
    const RenderRect* blocks(const PolylineOp& polyline) const noexcept {
        return blocks_.data() + polyline.first_block;
    }
    // The union of every step's box.
    RenderRect extent() const noexcept { return extent_; }
    // Where the step can put ink: its box, but for a polyline only its track, capsules and fill
    // rather than the whole rectangle of its masks.
    RenderRect ink_box(const DrawOp& op) const noexcept;

    void fill_rect(const RenderRect& rect, const Rgba& color, float opacity);
    void fill_rounded_rect(const RenderRect& rect, std::int32_t radius, const Rgba& color,
                           float opacity);
    void fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t r, const Rgba& color,
                     float opacity);
    void fill_triangle(double ax, double ay, double bx, double by, double cx, double cy,
                       const Rgba& color, float opacity);
    void text(std::int32_t x, std::int32_t y, std::string_view text, const TextLine& line,
              const Rgba& color, float opacity);

    // A grid: the capsules added next go into its mask.
    void grid(const RenderRect& bounds, double line_width, const Rgba& color, float opacity);
    void grid_capsule(double ax, double ay, double bx, double by);

    // A polyline: the runs and capsules added next go into its masks, in that order.
    void polyline(const RenderRect& bounds, double line_width, const SegmentSource& source,
                  const Rgba& remaining_color, const Rgba& travelled_color, float opacity);
    void polyline_run(PolylineMask mask, std::uint64_t first, std::uint64_t last) {
        if (first >= last) {
            return;
        }
        if (polylines_.back().step_count > 0) {
            PolylineStep& previous = steps_.back();
            if (!previous.is_capsule && previous.mask == mask && previous.last == first) {
                previous.last = last;
                return;
            }
        }
        add_run(mask, first, last);
    }
    void polyline_capsule(PolylineMask mask, double ax, double ay, double bx, double by);
    void polyline_fill(const ProfileFill& fill);

private:
    DrawOp& add(DrawOpKind kind, const RenderRect& bbox, const Rgba& color, float opacity);
    void add_run(PolylineMask mask, std::uint64_t first, std::uint64_t last);
    void add_blocks(PolylineOp& line);

    std::vector<DrawOp> ops_;
    std::vector<std::size_t> item_begin_;
    std::vector<TextOp> texts_;
    std::size_t text_count_ = 0; // texts_ keeps its strings' buffers past clear()
    std::vector<GridOp> grids_;
    std::vector<Capsule> capsules_;
    std::vector<PolylineOp> polylines_;
    std::vector<PolylineStep> steps_;
    std::vector<RenderRect> blocks_;
    RenderRect extent_;
    const DrawList* earlier_ = nullptr;
};

// The first row the polyline's fill covers in a column; the bottom row when the column stays
// empty.
std::int64_t fill_top(const PolylineOp& line, std::int64_t column) noexcept;

// Draws steps [first, last) over the canvas's clip; a step that cannot reach the clip is
// skipped. The status of the first step that fails, else kRenderOk.
RenderStatus execute(const DrawList& list, Canvas& canvas, std::size_t first, std::size_t last);
inline RenderStatus execute(const DrawList& list, Canvas& canvas) {
    return execute(list, canvas, 0, list.op_count());
}

} // namespace vtc::internal
