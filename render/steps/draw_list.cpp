/*
 * Records a frame's drawing steps into a DrawList and later replays any range of them onto a
 * Canvas. Each recording call appends a DrawOp carrying the box of pixels it may write. Texts,
 * grids and polylines also keep side records in their own vectors, and the op reaches them through
 * its index. grid_capsule, polyline_run, polyline_capsule and polyline_fill act on the most recent
 * grid or polyline, so they must directly follow its grid() or polyline() call. execute skips any
 * op whose box misses the canvas clip and dispatches the rest; grids and polylines first gather
 * their lines into coverage masks clipped to their bounds.
 */
#include "render/steps/draw_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "render/steps/draw_util.h"

namespace vtc::internal {

namespace {

// Truncates toward zero into 32 bits, saturating; NaN gives the least value.
std::int32_t to32(double value) noexcept {
    // Written as a negated comparison so that NaN, which fails every comparison, also lands here;
    // for example -3e9 gives the int32 minimum.
    if (!(value > -2147483648.0)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // Anything at or above 2147483647.0 saturates, so the cast below only ever sees values
    // strictly inside the int32 range.
    if (!(value < 2147483647.0)) {
        return std::numeric_limits<std::int32_t>::max();
    }
    // The cast truncates toward zero, so -2.7 gives -2 and 2.7 gives 2.
    return static_cast<std::int32_t>(value);
}

// With a mask the box is the line's own width and height. Without one it is the bitmap font's box:
// 6 cell columns per character less the gap after the last, by 7 cell rows. For example "AB" with
// cell 2 gives 2 * (12 - 1) = 22 by 14.
RenderRect text_box(std::int32_t x, std::int32_t y, std::string_view text,
                    const TextLine& line) noexcept {
    if (line.has_mask()) {
        return rect64(x, y, static_cast<std::int64_t>(x) + line.width,
                      static_cast<std::int64_t>(y) + line.height);
    }
    // At most 4096 characters are counted, so cell * (6 * n - 1) stays far inside int64 even for
    // the largest cell.
    const auto n = static_cast<std::int64_t>(std::min<std::size_t>(text.size(), 4096));
    // Empty text without a mask has an empty box, so execute skips its step.
    if (n == 0) {
        return {};
    }
    // A cell below 1 is treated as 1, so the bitmap box never collapses or turns negative.
    const std::int64_t cell = std::max(line.cell, 1);
    return rect64(x, y, static_cast<std::int64_t>(x) + cell * (6 * n - 1),
                  static_cast<std::int64_t>(y) + 7 * cell);
}

} // namespace

// Non-finite ends or width give an empty box. Otherwise the half width is at least 0.5, and the
// box is floored and ceiled, then widened by one pixel each side. For example (10,20)-(30,20) at
// width 4 has t = 2 and gives x 7..33, y 17..23. to32 saturates before the widening to int64, so
// the ±1 cannot overflow.
RenderRect capsule_box(const Capsule& c, double line_width) noexcept {
    if (!std::isfinite(c.ax) || !std::isfinite(c.ay) || !std::isfinite(c.bx) ||
        !std::isfinite(c.by) || !std::isfinite(line_width)) {
        return {};
    }
    const double t = std::max(line_width * 0.5, 0.5);
    return rect64(static_cast<std::int64_t>(to32(std::floor(std::min(c.ax, c.bx) - t))) - 1,
                  static_cast<std::int64_t>(to32(std::floor(std::min(c.ay, c.by) - t))) - 1,
                  static_cast<std::int64_t>(to32(std::ceil(std::max(c.ax, c.bx) + t))) + 1,
                  static_cast<std::int64_t>(to32(std::ceil(std::max(c.ay, c.by) + t))) + 1);
}

// Both the borrowed pointer and the content hash must match. Matching addresses alone would not
// do, since other points may later sit there. The seven parameters are compared by bits rather
// than by value.
bool same_source(const SegmentSource& a, const SegmentSource& b) noexcept {
    if (a.kind != b.kind || a.points != b.points || a.count != b.count || a.content != b.content) {
        return false;
    }
    for (std::size_t i = 0; i < a.p.size(); ++i) {
        if (!same_bits(a.p[i], b.p[i])) {
            return false;
        }
    }
    return true;
}

// Gives left + ceil(width * share), clamped to [left, right]. For example left 100, width 200,
// share 0.3 gives 160. A non-finite product adds nothing, so the fill covers no columns; the ±4e18
// clamp keeps the cast to int64 defined.
std::int64_t fill_end(const ProfileFill& fill) noexcept {
    const double columns = std::ceil(fill.width * fill.share);
    const std::int64_t end =
        fill.left + (std::isfinite(columns)
                         ? static_cast<std::int64_t>(std::clamp(columns, -4.0e18, 4.0e18))
                         : 0);
    return std::clamp(end, fill.left, fill.right);
}

// Samples the profile at the column's centre, turned into a distance along the track. The position
// is capped at share so the last column does not read past the travelled point. For example left
// 0, width 100, total distance 5000, column 9 gives 9.5 / 100 * 5000 = 475.
std::int64_t fill_top(const PolylineOp& line, std::int64_t column) noexcept {
    const ProfileFill& fill = line.fill;
    const auto& p = line.source.p;
    const AltitudeView profile{static_cast<const AltitudeViewPoint*>(line.source.points),
                               line.source.count, 0.0, 0.0, p[2]};
    const double at =
        std::min((static_cast<double>(column - fill.left) + 0.5) / fill.width, fill.share) * p[2];
    // profile_altitude_at reads the first point, so the source must hold at least one point.
    const double altitude = profile_altitude_at(profile, at);
    // The altitude is mapped the same way source_segment maps it, so the fill's top edge follows
    // the drawn line.
    const double y = p[3] - p[4] * clampd((altitude - p[5]) / p[6], 0.0, 1.0);
    // A column without a finite altitude stays empty.
    return std::isfinite(altitude) ? std::clamp<std::int64_t>(std::lround(y), fill.top, fill.bottom)
                                   : fill.bottom;
}

// The first lane's seed folds in the size. Words are read with memcpy, so unaligned input works,
// and their values follow the machine's byte order.
std::uint64_t content_hash(const void* bytes, std::size_t size) noexcept {
    // Four lanes of words mixed by multiplication, so that they run side by side; then the
    // tail byte by byte.
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::uint64_t lanes[4] = {0x9e3779b97f4a7c15ull ^ size, 0xc2b2ae3d27d4eb4full,
                              0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull};
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t word = 0;
            std::memcpy(&word, at + i + 8 * lane, 8);
            lanes[lane] = (lanes[lane] ^ word) * 0xff51afd7ed558ccdull;
            lanes[lane] ^= lanes[lane] >> 32;
        }
    }
    // The four lanes are folded into one in order, so exchanging the contents of two lanes changes
    // the result.
    std::uint64_t hash = lanes[0];
    for (int lane = 1; lane < 4; ++lane) {
        hash = (hash ^ lanes[lane]) * 0xc4ceb9fe1a85ec53ull;
        hash ^= hash >> 29;
    }
    // At most 31 bytes remain here, each mixed in separately.
    for (; i < size; ++i) {
        hash = (hash ^ at[i]) * 0xc4ceb9fe1a85ec53ull;
    }
    return hash ^ (hash >> 29);
}

// j must be below count - 1, since point j + 1 is read. For a route, x = scale * x + offset x, and
// y is flipped so a larger point y sits higher. For example scale 200, offsets (10,20) and point
// (0.5,0.25) give (110,170). For a profile, distance and altitude are normalised and clamped to
// 0..1 across the width and height.
Capsule source_segment(const SegmentSource& source, std::uint64_t j) noexcept {
    const auto& p = source.p;
    if (source.kind == SegmentSource::route) {
        const auto* points = static_cast<const RouteViewPoint*>(source.points);
        const RouteViewPoint& a = points[j];
        const RouteViewPoint& b = points[j + 1];
        return {p[0] * a.x + p[1], (1.0 - a.y) * p[0] + p[2], p[0] * b.x + p[1],
                (1.0 - b.y) * p[0] + p[2]};
    }
    const auto* points = static_cast<const AltitudeViewPoint*>(source.points);
    const AltitudeViewPoint& a = points[j];
    const AltitudeViewPoint& b = points[j + 1];
    const auto x_of = [&](double d) { return p[0] + p[1] * clampd(d / p[2], 0.0, 1.0); };
    const auto y_of = [&](double v) { return p[3] - p[4] * clampd((v - p[5]) / p[6], 0.0, 1.0); };
    return {x_of(a.distance), y_of(a.altitude), x_of(b.distance), y_of(b.altitude)};
}

// Needs at least one point, sorted by ascending distance for upper_bound. For example points
// (0,100) and (10,200) at distance 2.5 give 125.
double profile_altitude_at(const AltitudeView& profile, double distance) noexcept {
    const AltitudeViewPoint* begin = profile.points;
    const AltitudeViewPoint* end = profile.points + profile.count;
    if (distance <= begin->distance) {
        return begin->altitude;
    }
    if (distance >= (end - 1)->distance) {
        return (end - 1)->altitude;
    }
    // Here the distance lies strictly between the first and last points, so the first point beyond
    // it is never begin. That makes after - 1 a valid point.
    const AltitudeViewPoint* after =
        std::upper_bound(begin, end, distance, [](double d, const AltitudeViewPoint& point) {
            return d < point.distance;
        });
    const AltitudeViewPoint& p1 = *after;
    const AltitudeViewPoint& p0 = *(after - 1);
    const double span = p1.distance - p0.distance;
    // A zero or non-positive span, from duplicate distances, takes the later point's altitude
    // instead of dividing by zero.
    if (!(span > 0.0)) {
        return p1.altitude;
    }
    return p0.altitude + (p1.altitude - p0.altitude) * ((distance - p0.distance) / span);
}

// Only counts and sizes are reset, and capacity stays. texts_ itself is left alone, so its strings
// keep their buffers for the next frame. earlier_ is also kept.
void DrawList::clear() noexcept {
    ops_.clear();
    item_begin_.clear();
    text_count_ = 0;
    grids_.clear();
    capsules_.clear();
    polylines_.clear();
    steps_.clear();
    blocks_.clear();
    extent_ = {};
}

void DrawList::begin_item() {
    // An item begins at the index the next op will take.
    item_begin_.push_back(ops_.size());
}

DrawOp& DrawList::add(DrawOpKind kind, const RenderRect& bbox, const Rgba& color, float opacity) {
    // Steps recorded before any begin_item become item 0, starting at op 0.
    if (item_begin_.empty()) {
        item_begin_.push_back(0);
    }
    DrawOp& op = ops_.emplace_back();
    op.kind = kind;
    // Empty boxes are stored as a default rectangle so that every empty box looks the same.
    op.bbox = rect_empty(bbox) ? RenderRect{} : bbox;
    op.color = color;
    op.opacity = opacity;
    extent_ = rect_union(extent_, op.bbox);
    // The reference points into ops_ and stays valid only until the next op is appended.
    return op;
}

void DrawList::fill_rect(const RenderRect& rect, const Rgba& color, float opacity) {
    add(DrawOpKind::fill_rect, rect, color, opacity).rect = rect;
}

void DrawList::fill_rounded_rect(const RenderRect& rect, std::int32_t radius, const Rgba& color,
                                 float opacity) {
    DrawOp& op = add(DrawOpKind::rounded_rect, rect, color, opacity);
    op.rect = rect;
    op.radius = radius;
}

void DrawList::fill_circle(std::int32_t cx, std::int32_t cy, std::int32_t r, const Rgba& color,
                           float opacity) {
    // The box is [cx - r, cx + r + 1), computed in 64 bits; for example cx 10, r 3 gives 7..14. A
    // radius of zero or less draws nothing.
    const RenderRect box =
        r <= 0
            ? RenderRect{}
            : rect64(static_cast<std::int64_t>(cx) - r, static_cast<std::int64_t>(cy) - r,
                     static_cast<std::int64_t>(cx) + r + 1, static_cast<std::int64_t>(cy) + r + 1);
    DrawOp& op = add(DrawOpKind::circle, box, color, opacity);
    op.cx = cx;
    op.cy = cy;
    op.r = r;
}

void DrawList::fill_triangle(double ax, double ay, double bx, double by, double cx, double cy,
                             const Rgba& color, float opacity) {
    // The box fill_triangle walks.
    const double area = (cy - ay) * (bx - ax) - (cx - ax) * (by - ay);
    // area is twice the signed area, and it stays zero or non-finite for a degenerate triangle.
    // Such a triangle keeps an empty box, so execute skips it.
    RenderRect box;
    if (std::isfinite(area) && std::fabs(area) >= 1e-9) {
        box = {to32(std::floor(std::min({ax, bx, cx}))), to32(std::floor(std::min({ay, by, cy}))),
               to32(std::ceil(std::max({ax, bx, cx}))), to32(std::ceil(std::max({ay, by, cy})))};
    }
    DrawOp& op = add(DrawOpKind::triangle, box, color, opacity);
    op.triangle = {ax, ay, bx, by, cx, cy};
}

void DrawList::text(std::int32_t x, std::int32_t y, std::string_view text, const TextLine& line,
                    const Rgba& color, float opacity) {
    // A new entry is made only when every kept entry is in use, so reused entries keep their
    // string capacity.
    if (text_count_ == texts_.size()) {
        texts_.emplace_back();
    }
    TextOp& entry = texts_[text_count_];
    entry.x = x;
    entry.y = y;
    entry.line = line;
    entry.text.assign(text);
    DrawOp& op = add(DrawOpKind::text, text_box(x, y, text, line), color, opacity);
    op.index = static_cast<std::uint32_t>(text_count_++);
}

// The op starts with an empty box; each grid_capsule then widens it by its clipped capsule box.
void DrawList::grid(const RenderRect& bounds, double line_width, const Rgba& color, float opacity) {
    GridOp& grid = grids_.emplace_back();
    grid.bounds = bounds;
    grid.line_width = line_width;
    grid.first_capsule = static_cast<std::uint32_t>(capsules_.size());
    DrawOp& op = add(DrawOpKind::grid, {}, color, opacity);
    op.index = static_cast<std::uint32_t>(grids_.size() - 1);
}

// Assumes the last op is this grid's, so no other step may be recorded between grid() and its
// capsules.
void DrawList::grid_capsule(double ax, double ay, double bx, double by) {
    GridOp& grid = grids_.back();
    const Capsule capsule{ax, ay, bx, by};
    capsules_.push_back(capsule);
    ++grid.capsule_count;
    DrawOp& op = ops_.back();
    // The capsule box is clipped to the grid bounds, because the mask never reaches outside them.
    op.bbox =
        rect_union(op.bbox, rect_intersect(capsule_box(capsule, grid.line_width), grid.bounds));
    if (rect_empty(op.bbox)) {
        op.bbox = {};
    }
    extent_ = rect_union(extent_, op.bbox);
}

// The op's box is the whole bounds. ink_box gives the narrower area made of blocks, capsules and
// fill.
void DrawList::polyline(const RenderRect& bounds, double line_width, const SegmentSource& source,
                        const Rgba& remaining_color, const Rgba& travelled_color, float opacity) {
    PolylineOp& line = polylines_.emplace_back();
    line.bounds = bounds;
    line.line_width = line_width;
    line.source = source;
    line.first_step = static_cast<std::uint32_t>(steps_.size());
    line.remaining_color = remaining_color;
    line.travelled_color = travelled_color;
    line.opacity = opacity;
    add_blocks(line);
    DrawOp& op = add(DrawOpKind::polyline, bounds, {}, opacity);
    op.index = static_cast<std::uint32_t>(polylines_.size() - 1);
}

void DrawList::add_run(PolylineMask mask, std::uint64_t first, std::uint64_t last) {
    PolylineStep& step = steps_.emplace_back();
    step.first = first;
    step.last = last;
    step.mask = mask;
    ++polylines_.back().step_count;
}

// Boxes are reused by position: the n-th polyline here is compared with the n-th in the earlier
// list, and the boxes are copied into this list.
void DrawList::add_blocks(PolylineOp& line) {
    line.first_block = static_cast<std::uint32_t>(blocks_.size());
    const std::size_t ordinal = polylines_.size() - 1;
    // The same track drawn the same way as in the earlier list has the same boxes.
    if (earlier_ != nullptr && ordinal < earlier_->polylines_.size()) {
        const PolylineOp& before = earlier_->polylines_[ordinal];
        if (same_source(before.source, line.source) &&
            same_bits(before.line_width, line.line_width)) {
            const RenderRect* boxes = earlier_->blocks(before);
            blocks_.insert(blocks_.end(), boxes, boxes + before.block_count);
            line.block_count = before.block_count;
            return;
        }
    }
    const SegmentSource& source = line.source;
    // Fewer than two points give no segments and no blocks. For example 130 points give 129
    // segments and the blocks [0,64), [64,128) and [128,129).
    const std::uint64_t segments = source.count > 0 ? source.count - 1 : 0;
    const auto& p = source.p;
    for (std::uint64_t first = 0; first < segments; first += kSegmentsPerBlock) {
        const std::uint64_t last = std::min(segments, first + kSegmentsPerBlock);
        // The points of segments [first, last); a point that is not finite ends no segment
        // that draws, so it is left out.
        double x1 = std::numeric_limits<double>::infinity();
        double y1 = x1;
        double x2 = -x1;
        double y2 = -x1;
        // Block [first, last) uses points first..last inclusive, because the last segment ends at
        // point last.
        for (std::uint64_t i = first; i <= last; ++i) {
            double x = 0.0;
            double y = 0.0;
            if (source.kind == SegmentSource::route) {
                const RouteViewPoint& point = static_cast<const RouteViewPoint*>(source.points)[i];
                x = p[0] * point.x + p[1];
                y = (1.0 - point.y) * p[0] + p[2];
            } else {
                const AltitudeViewPoint& point =
                    static_cast<const AltitudeViewPoint*>(source.points)[i];
                x = p[0] + p[1] * clampd(point.distance / p[2], 0.0, 1.0);
                y = p[3] - p[4] * clampd((point.altitude - p[5]) / p[6], 0.0, 1.0);
            }
            if (std::isfinite(x) && std::isfinite(y)) {
                x1 = std::min(x1, x);
                y1 = std::min(y1, y);
                x2 = std::max(x2, x);
                y2 = std::max(y2, y);
            }
        }
        // A block whose points are all non-finite keeps an empty box and is skipped when drawn.
        blocks_.push_back(x1 <= x2 ? capsule_box({x1, y1, x2, y2}, line.line_width) : RenderRect{});
        ++line.block_count;
    }
}

// Unlike runs, capsules are never merged with the previous step.
void DrawList::polyline_capsule(PolylineMask mask, double ax, double ay, double bx, double by) {
    PolylineStep& step = steps_.emplace_back();
    step.capsule = {ax, ay, bx, by};
    step.mask = mask;
    step.is_capsule = true;
    ++polylines_.back().step_count;
}

void DrawList::polyline_fill(const ProfileFill& fill) {
    polylines_.back().fill = fill;
}

// Only polylines differ from their op box. Every block box counts, whether or not a run uses it,
// so the result may be larger than the ink actually drawn.
RenderRect DrawList::ink_box(const DrawOp& op) const noexcept {
    if (op.kind != DrawOpKind::polyline) {
        return op.bbox;
    }
    const PolylineOp& line = polyline_op(op);
    RenderRect ink;
    for (std::uint32_t i = 0; i < line.block_count; ++i) {
        ink = rect_union(ink, blocks(line)[i]);
    }
    for (std::uint32_t i = 0; i < line.step_count; ++i) {
        const PolylineStep& step = steps(line)[i];
        if (step.is_capsule) {
            ink = rect_union(ink, capsule_box(step.capsule, line.line_width));
        }
    }
    if (line.fill.enabled) {
        const ProfileFill& f = line.fill;
        ink = rect_union(ink, rect64(f.left, f.top, f.right, f.bottom));
    }
    return rect_intersect(ink, line.bounds);
}

namespace {

// The mask covers the grid bounds as clipped by the canvas. Each capsule lands in the same mask,
// so overlaps are composited once.
RenderStatus execute_grid(const DrawList& list, const DrawOp& op, Canvas& canvas) {
    const GridOp& grid = list.grid_op(op);
    CoverageMask mask(canvas.clip(grid.bounds));
    if (!mask.ok()) {
        return kRenderMaskMemory;
    }
    const Capsule* capsules = list.grid_capsules(grid);
    for (std::uint32_t i = 0; i < grid.capsule_count; ++i) {
        const Capsule& c = capsules[i];
        // A line that cannot reach the mask sets nothing.
        if (rect_empty(rect_intersect(capsule_box(c, grid.line_width), mask.bounds()))) {
            continue;
        }
        if (!mask.add_capsule(canvas, c.ax, c.ay, c.bx, c.by, grid.line_width)) {
            return kRenderAborted;
        }
    }
    return mask.composite(canvas, op.color, op.opacity) ? kRenderOk : kRenderAborted;
}

RenderStatus execute_fill(const PolylineOp& line, Canvas& canvas) {
    const ProfileFill& fill = line.fill;
    const std::int64_t end = fill_end(fill);
    // Columns outside the clip draw nothing.
    const std::int64_t first = std::max<std::int64_t>(fill.left, canvas.clip_rect().x1);
    const std::int64_t last = std::min<std::int64_t>(end, canvas.clip_rect().x2);
    const std::int64_t columns = std::max<std::int64_t>(0, last - first);
    if (columns == 0) {
        return kRenderOk;
    }
    ScratchBuffer tops_buffer =
        acquire_scratch(static_cast<std::uint64_t>(columns) * sizeof(std::int32_t));
    if (!tops_buffer.ok) {
        // The buffer is released even when acquiring it failed.
        release_scratch(tops_buffer);
        return kRenderMaskMemory;
    }
    auto* tops = reinterpret_cast<std::int32_t*>(tops_buffer.data);
    for (std::int64_t column = first; column < last; ++column) {
        tops[column - first] = sat32(fill_top(line, column));
    }
    const bool filled = canvas.fill_under(sat32(first), tops, static_cast<std::int32_t>(columns),
                                          sat32(fill.bottom), fill.color, fill.opacity);
    release_scratch(tops_buffer);
    return filled ? kRenderOk : kRenderAborted;
}

// Both masks share the clipped bounds, and steps are added in recorded order. Travelled is
// subtracted from remaining, so overlaps show only the travelled colour. The fill is drawn after
// the remaining line and before the travelled line, which sits on top.
RenderStatus execute_polyline(const DrawList& list, const DrawOp& op, Canvas& canvas) {
    const PolylineOp& line = list.polyline_op(op);
    const RenderRect mask_rect = canvas.clip(line.bounds);
    CoverageMask remaining(mask_rect);
    CoverageMask travelled(mask_rect);
    if (!remaining.ok() || !travelled.ok()) {
        return kRenderMaskMemory;
    }
    const PolylineStep* steps = list.steps(line);
    for (std::uint32_t i = 0; i < line.step_count; ++i) {
        const PolylineStep& step = steps[i];
        CoverageMask& mask = step.mask == kTravelledMask ? travelled : remaining;
        if (step.is_capsule) {
            const Capsule& c = step.capsule;
            if (!mask.add_capsule(canvas, c.ax, c.ay, c.bx, c.by, line.line_width)) {
                return kRenderAborted;
            }
            continue;
        }
        const RenderRect* blocks = list.blocks(line);
        // Walks a run one block at a time, so a block whose box misses the mask skips up to 64
        // segments at once.
        for (std::uint64_t j = step.first; j < step.last;) {
            const std::uint64_t block = j / kSegmentsPerBlock;
            const std::uint64_t block_end = std::min(step.last, (block + 1) * kSegmentsPerBlock);
            // Segments that cannot reach the mask set nothing.
            if (block < line.block_count && rect_empty(rect_intersect(blocks[block], mask_rect))) {
                j = block_end;
                continue;
            }
            for (; j < block_end; ++j) {
                const Capsule c = source_segment(line.source, j);
                if (rect_empty(rect_intersect(capsule_box(c, line.line_width), mask_rect))) {
                    continue;
                }
                if (!mask.add_capsule(canvas, c.ax, c.ay, c.bx, c.by, line.line_width)) {
                    return kRenderAborted;
                }
            }
        }
    }
    // A failed subtraction returns kRenderMaskGeometry rather than the abort status.
    if (!remaining.subtract(travelled)) {
        return kRenderMaskGeometry;
    }
    if (!remaining.composite(canvas, line.remaining_color, line.opacity)) {
        return kRenderAborted;
    }
    if (line.fill.enabled) {
        if (const RenderStatus status = execute_fill(line, canvas); status != kRenderOk) {
            return status;
        }
    }
    return travelled.composite(canvas, line.travelled_color, line.opacity) ? kRenderOk
                                                                           : kRenderAborted;
}

} // namespace

// Canvas calls that report false become kRenderAborted. Grids and polylines pass on their own
// status. The first failure stops the loop, so later steps are not drawn.
RenderStatus execute(const DrawList& list, Canvas& canvas, std::size_t first, std::size_t last) {
    const RenderRect clip = canvas.clip_rect();
    for (std::size_t i = first; i < last; ++i) {
        const DrawOp& op = list.op(i);
        if (rect_empty(rect_intersect(op.bbox, clip))) {
            continue;
        }
        bool drawn = true;
        switch (op.kind) {
        case DrawOpKind::fill_rect:
            drawn = canvas.fill_rect(op.rect, op.color, op.opacity);
            break;
        case DrawOpKind::rounded_rect:
            drawn = canvas.fill_rounded_rect(op.rect, op.radius, op.color, op.opacity);
            break;
        case DrawOpKind::circle:
            drawn = canvas.fill_circle(op.cx, op.cy, op.r, op.color, op.opacity);
            break;
        case DrawOpKind::triangle:
            drawn =
                canvas.fill_triangle(op.triangle[0], op.triangle[1], op.triangle[2], op.triangle[3],
                                     op.triangle[4], op.triangle[5], op.color, op.opacity);
            break;
        case DrawOpKind::text: {
            const TextOp& text = list.text_op(op);
            drawn =
                draw_text_line(canvas, text.x, text.y, text.text, text.line, op.color, op.opacity);
            break;
        }
        case DrawOpKind::grid:
            if (const RenderStatus status = execute_grid(list, op, canvas); status != kRenderOk) {
                return status;
            }
            break;
        case DrawOpKind::polyline:
            if (const RenderStatus status = execute_polyline(list, op, canvas);
                status != kRenderOk) {
                return status;
            }
            break;
        }
        if (!drawn) {
            return kRenderAborted;
        }
    }
    return kRenderOk;
}

} // namespace vtc::internal
