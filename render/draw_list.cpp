/*
 * Records drawing operations into a DrawList, replays them onto a Canvas, and works out which
 * window rectangles may differ between an earlier list and a later one. Builder calls append
 * DrawOps, which begin_item groups into items. Some builders come in sequences: grid is followed
 * by its grid_capsule calls, and polyline by its add_run, polyline_capsule and polyline_fill
 * calls. Those sequences store their data in side arrays that each op reaches through its index.
 * execute walks a range of ops, culls each by its box, and builds coverage masks for grids and
 * polylines. add_frame_damage pairs items and ops of two lists in order and falls back to whole op
 * boxes whenever a finer comparison does not apply; merge_rects then joins nearby damage
 * rectangles.
 */
#include "render/draw_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "render/draw_util.h"

namespace vtc::internal {

namespace {

// Segments a track may change between two frames before its whole panel counts as changed.
constexpr std::uint64_t kMaxDamageSegments = 2048;
// Segments joined into one damage rectangle.
constexpr std::uint64_t kSegmentsPerRect = 16;

std::int32_t to32(double value) noexcept {
    if (!(value > -2147483648.0)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (!(value < 2147483647.0)) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

// Takes 64-bit corners and narrows each one through sat32, so callers can add margins to int32
// values without overflowing first.
RenderRect rect64(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) noexcept {
    return {sat32(x1), sat32(y1), sat32(x2), sat32(y2)};
}

// The pixels add_capsule may set, with a pixel to spare.
RenderRect capsule_box(const Capsule& c, double line_width) noexcept {
    // Any non-finite coordinate or width yields the empty rectangle, which callers treat as
    // nothing to draw or damage.
    if (!std::isfinite(c.ax) || !std::isfinite(c.ay) || !std::isfinite(c.bx) ||
        !std::isfinite(c.by) || !std::isfinite(line_width)) {
        return {};
    }
    // The stroke reaches half the line width past its end points, and never less than half a
    // pixel. Example: (10,20)-(30,5) with width 3 gives t = 1.5 and the box {7, 2, 33, 23} after
    // floor, ceil and the spare pixel. Widening to int64 before the -1 and +1 keeps them from
    // overflowing when to32 saturated.
    const double t = std::max(line_width * 0.5, 0.5);
    return rect64(static_cast<std::int64_t>(to32(std::floor(std::min(c.ax, c.bx) - t))) - 1,
                  static_cast<std::int64_t>(to32(std::floor(std::min(c.ay, c.by) - t))) - 1,
                  static_cast<std::int64_t>(to32(std::ceil(std::max(c.ax, c.bx) + t))) + 1,
                  static_cast<std::int64_t>(to32(std::ceil(std::max(c.ay, c.by) + t))) + 1);
}

RenderRect text_box(std::int32_t x, std::int32_t y, std::string_view text,
                    const TextLine& line) noexcept {
    // A rasterised line covers exactly its mask size, starting at (x, y).
    if (line.has_mask()) {
        return rect64(x, y, static_cast<std::int64_t>(x) + line.width,
                      static_cast<std::int64_t>(y) + line.height);
    }
    // Without a mask the box follows a fixed cell grid. Each character takes 6 cells across, with
    // the trailing gap dropped, and the line is 7 cells high; at most 4096 characters are counted.
    // Example: "abc" at cell 2 is 2 * (18 - 1) = 34 wide and 14 high.
    const auto n = static_cast<std::int64_t>(std::min<std::size_t>(text.size(), 4096));
    if (n == 0) {
        return {};
    }
    // A cell size below 1 counts as 1, the same clamp that same_text applies.
    const std::int64_t cell = std::max(line.cell, 1);
    return rect64(x, y, static_cast<std::int64_t>(x) + cell * (6 * n - 1),
                  static_cast<std::int64_t>(y) + 7 * cell);
}

// Compares bit patterns, not values. An unchanged NaN therefore counts as unchanged, which ==
// would never report, and 0.0 and -0.0 count as different.
bool same_bits(float a, float b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_bits(double a, double b) noexcept {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same(const Rgba& a, const Rgba& b) noexcept {
    return same_bits(a.r, b.r) && same_bits(a.g, b.g) && same_bits(a.b, b.b) && same_bits(a.a, b.a);
}

bool same(const RenderRect& a, const RenderRect& b) noexcept {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

bool same(const Capsule& a, const Capsule& b) noexcept {
    return same_bits(a.ax, b.ax) && same_bits(a.ay, b.ay) && same_bits(a.bx, b.bx) &&
           same_bits(a.by, b.by);
}

// Sources match only if they point at the same point array by address and have the same count, the
// same content value and bitwise-equal parameters. Equal data held at another address counts as a
// change.
bool same(const SegmentSource& a, const SegmentSource& b) noexcept {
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

// Handles only the four plain shape kinds. Any other kind returns false, so text, grid and
// polyline ops are compared by their own functions.
bool same_shape(const DrawOp& a, const DrawOp& b) noexcept {
    if (!same(a.color, b.color) || !same_bits(a.opacity, b.opacity)) {
        return false;
    }
    switch (a.kind) {
    case DrawOpKind::fill_rect:
        return same(a.rect, b.rect);
    case DrawOpKind::rounded_rect:
        return same(a.rect, b.rect) && a.radius == b.radius;
    case DrawOpKind::circle:
        return a.cx == b.cx && a.cy == b.cy && a.r == b.r;
    case DrawOpKind::triangle:
        for (std::size_t i = 0; i < a.triangle.size(); ++i) {
            if (!same_bits(a.triangle[i], b.triangle[i])) {
                return false;
            }
        }
        return true;
    default:
        return false;
    }
}

// Unmasked text compares position, clamped cell size and string. Masked text first compares the
// sub-rectangle taken from the mask, then requires either one shared mask object or two masks of
// equal size and equal coverage bytes.
bool same_text(const TextOp& a, const TextOp& b) noexcept {
    if (a.x != b.x || a.y != b.y || a.line.has_mask() != b.line.has_mask()) {
        return false;
    }
    if (!a.line.has_mask()) {
        return std::max(a.line.cell, 1) == std::max(b.line.cell, 1) && a.text == b.text;
    }
    if (a.line.source_x != b.line.source_x || a.line.source_y != b.line.source_y ||
        a.line.width != b.line.width || a.line.height != b.line.height) {
        return false;
    }
    // Pointer equality avoids comparing every coverage byte when both ops use one mask.
    if (a.line.mask == b.line.mask) {
        return true;
    }
    // The same text rasterised on another thread is another object with the same coverage.
    const RasterizedText& ma = *a.line.mask;
    const RasterizedText& mb = *b.line.mask;
    return ma.width == mb.width && ma.height == mb.height && ma.coverage == mb.coverage;
}

// Declared ahead of use by add_text_damage.
void add_rect(std::vector<RenderRect>& damage, const RenderRect& rect, const RenderRect& window);

// Two texts drawn at one place, in one colour, from masks of one size: only where their
// coverage differs can their pixels differ. False when the masks cannot be compared so.
bool add_text_damage(const DrawOp& oa, const TextOp& a, const DrawOp& ob, const TextOp& b,
                     const RenderRect& window, std::vector<RenderRect>& damage) {
    // Any difference in placement, colour, opacity or size prevents a pixel-by-pixel comparison,
    // so the caller falls back to whole boxes.
    if (!a.line.has_mask() || !b.line.has_mask() || a.x != b.x || a.y != b.y ||
        !same(oa.color, ob.color) || !same_bits(oa.opacity, ob.opacity) ||
        a.line.width != b.line.width || a.line.height != b.line.height) {
        return false;
    }
    const RasterizedText& ma = *a.line.mask;
    const RasterizedText& mb = *b.line.mask;
    // Starts empty and grows to cover every differing span; rows that match add nothing.
    RenderRect differs;
    for (std::int32_t row = 0; row < a.line.height; ++row) {
        const std::uint8_t* ra = ma.coverage.data() +
                                 static_cast<std::size_t>(a.line.source_y + row) * ma.width +
                                 a.line.source_x;
        const std::uint8_t* rb = mb.coverage.data() +
                                 static_cast<std::size_t>(b.line.source_y + row) * mb.width +
                                 b.line.source_x;
        // One memcmp skips an equal row. Otherwise the two scans from each end are bounded,
        // because at least one byte in the row differs.
        if (std::memcmp(ra, rb, static_cast<std::size_t>(a.line.width)) == 0) {
            continue;
        }
        std::int32_t first = 0;
        while (ra[first] == rb[first]) {
            ++first;
        }
        std::int32_t last = a.line.width;
        while (ra[last - 1] == rb[last - 1]) {
            --last;
        }
        // Example: if row 3 differs only in columns 5 to 8, this adds {5, 3, 9, 4} in mask
        // coordinates.
        differs = rect_union(differs, RenderRect{first, row, last, row + 1});
    }
    // The box is shifted by (x, y) into window coordinates. Returning true without adding a rect
    // means both lines set the same pixels, even if their masks differ outside the compared
    // region.
    if (!rect_empty(differs)) {
        add_rect(damage,
                 rect64(static_cast<std::int64_t>(a.x) + differs.x1,
                        static_cast<std::int64_t>(a.y) + differs.y1,
                        static_cast<std::int64_t>(a.x) + differs.x2,
                        static_cast<std::int64_t>(a.y) + differs.y2),
                 window);
    }
    return true;
}

// The product is taken in 64 bits because width times height of int32 sides can exceed 32 bits.
std::int64_t area(const RenderRect& r) noexcept {
    return rect_empty(r) ? 0
                         : (static_cast<std::int64_t>(r.x2) - r.x1) *
                               (static_cast<std::int64_t>(r.y2) - r.y1);
}

// Each rect is clipped to the window and empty results are dropped, so the damage list never holds
// an empty rect.
void add_rect(std::vector<RenderRect>& damage, const RenderRect& rect, const RenderRect& window) {
    const RenderRect clipped = rect_intersect(rect, window);
    if (!rect_empty(clipped)) {
        damage.push_back(clipped);
    }
}

void add_op(std::vector<RenderRect>& damage, const DrawOp& op, const RenderRect& window) {
    add_rect(damage, op.bbox, window);
}

// Grids match when bounds, line width and every capsule, taken in order, are bitwise equal.
bool same_grid(const DrawList& a, const GridOp& ga, const DrawList& b, const GridOp& gb) noexcept {
    if (!same(ga.bounds, gb.bounds) || !same_bits(ga.line_width, gb.line_width) ||
        ga.capsule_count != gb.capsule_count) {
        return false;
    }
    const Capsule* ca = a.grid_capsules(ga);
    const Capsule* cb = b.grid_capsules(gb);
    for (std::uint32_t i = 0; i < ga.capsule_count; ++i) {
        if (!same(ca[i], cb[i])) {
            return false;
        }
    }
    return true;
}

// Compares every fill field except enabled and share, which are the parts add_fill_damage handles
// column by column.
bool same_fill_frame(const ProfileFill& a, const ProfileFill& b) noexcept {
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom &&
           same_bits(a.width, b.width) && same(a.color, b.color) && same_bits(a.opacity, b.opacity);
}

// The fill covers the columns [left, end), where end is ceil(width * share) columns past left,
// clamped to [left, right]. A non-finite count gives an empty fill. Example: left 100, right 300,
// width 200 and share 0.37 give ceil(74) = 74, so end is 174. The ±4e18 clamp keeps the cast to
// int64 defined.
std::int64_t fill_end(const ProfileFill& fill) noexcept {
    const double columns = std::ceil(fill.width * fill.share);
    const std::int64_t end =
        fill.left + (std::isfinite(columns)
                         ? static_cast<std::int64_t>(std::clamp(columns, -4.0e18, 4.0e18))
                         : 0);
    return std::clamp(end, fill.left, fill.right);
}

// The first row the fill covers in a column; the bottom row when the column stays empty.
std::int64_t fill_top(const PolylineOp& line, std::int64_t column) noexcept {
    const ProfileFill& fill = line.fill;
    const auto& p = line.source.p;
    // Wraps the polyline's own points so profile_altitude_at can interpolate them; p[2] is the
    // same distance divisor that source_segment uses.
    const AltitudeView profile{static_cast<const AltitudeViewPoint*>(line.source.points),
                               line.source.count, 0.0, 0.0, p[2]};
    // Takes the column centre as a fraction of the fill width, caps it at share and scales it by
    // p[2]. Example: left 100, width 200, column 149 gives 49.5 / 200 = 0.2475, so with share 0.5
    // the lookup is at 0.2475 * p[2].
    const double at =
        std::min((static_cast<double>(column - fill.left) + 0.5) / fill.width, fill.share) * p[2];
    const double altitude = profile_altitude_at(profile, at);
    // Uses the same vertical mapping as y_of in source_segment, so the fill's top meets the drawn
    // line.
    const double y = p[3] - p[4] * clampd((altitude - p[5]) / p[6], 0.0, 1.0);
    // A column without a finite altitude stays empty.
    return std::isfinite(altitude) ? std::clamp<std::int64_t>(std::lround(y), fill.top, fill.bottom)
                                   : fill.bottom;
}

RenderRect fill_box(const ProfileFill& fill) noexcept {
    return rect64(fill.left, fill.top, fill.right, fill.bottom);
}

// Runs of one mask as sorted, disjoint segment ranges.
void mask_runs(const DrawList& list, const PolylineOp& op, PolylineMask mask,
               std::vector<std::uint64_t>& out) {
    // Each non-capsule step with this mask contributes [first, last), and empty steps are skipped.
    // A step that starts where the previous kept one ended extends it, so {0,10} then {10,25}
    // becomes {0,25}. The output is a flat list of start and end pairs.
    out.clear();
    const PolylineStep* steps = list.steps(op);
    for (std::uint32_t i = 0; i < op.step_count; ++i) {
        const PolylineStep& step = steps[i];
        if (!step.is_capsule && step.mask == mask && step.first < step.last) {
            if (!out.empty() && out.back() == step.first) {
                out.back() = step.last;
            } else {
                out.push_back(step.first);
                out.push_back(step.last);
            }
        }
    }
}

bool in_runs(const std::vector<std::uint64_t>& runs, std::uint64_t j) noexcept {
    // Ranges are [runs[2i], runs[2i + 1]) in rising order.
    const auto it = std::upper_bound(runs.begin(), runs.end(), j);
    // upper_bound counts the edges that are at most j, and an odd count means j lies after a start
    // and before its end. Example with runs {2, 5, 8, 10}: j = 4 gives 1 (inside), j = 5 gives 2
    // (outside), j = 8 gives 3 (inside).
    return ((it - runs.begin()) & 1) != 0;
}

// Adds the boxes of the segments that one list draws into the mask and the other does not.
// False when too many changed to be worth listing.
bool add_run_damage(const DrawList& a, const PolylineOp& pa, const DrawList& b,
                    const PolylineOp& pb, PolylineMask mask, const RenderRect& window,
                    std::vector<RenderRect>& damage) {
    // The thread_local buffers keep their capacity between calls on one thread, so repeated damage
    // passes do not reallocate. Each call overwrites their contents.
    thread_local std::vector<std::uint64_t> runs_a;
    thread_local std::vector<std::uint64_t> runs_b;
    thread_local std::vector<std::uint64_t> edges;
    mask_runs(a, pa, mask, runs_a);
    mask_runs(b, pb, mask, runs_b);
    // Identical run lists draw identical segments into this mask, so they add no damage.
    if (runs_a == runs_b) {
        return true;
    }
    // Between two neighbouring edges of the merged, deduplicated list, neither run set changes
    // membership, so testing the interval's first segment decides the whole interval.
    edges.assign(runs_a.begin(), runs_a.end());
    edges.insert(edges.end(), runs_b.begin(), runs_b.end());
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::uint64_t changed = 0;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const std::uint64_t first = edges[e];
        const std::uint64_t last = edges[e + 1];
        if (in_runs(runs_a, first) == in_runs(runs_b, first)) {
            continue;
        }
        // The count covers only this mask. Once it passes kMaxDamageSegments the caller drops
        // every rect added so far for this polyline and damages the whole op box instead.
        changed += last - first;
        if (changed > kMaxDamageSegments) {
            return false;
        }
        // Changed segments are boxed in groups of kSegmentsPerRect. pa.source serves both lists
        // because the caller has checked that the sources are identical. Example: runs {0,100}
        // against {0,116} differ only in [100,116), which gives one rect built from 16 segment
        // boxes.
        for (std::uint64_t j = first; j < last; j += kSegmentsPerRect) {
            RenderRect box;
            for (std::uint64_t k = j; k < std::min(last, j + kSegmentsPerRect); ++k) {
                box = rect_union(box, capsule_box(source_segment(pa.source, k), pa.line_width));
            }
            add_rect(damage, rect_intersect(box, pa.bounds), window);
        }
    }
    return true;
}

void add_capsule_damage(const DrawList& a, const PolylineOp& pa, const DrawList& b,
                        const PolylineOp& pb, PolylineMask mask, const RenderRect& window,
                        std::vector<RenderRect>& damage) {
    // Counts the capsule steps that carry this mask and returns the list's step array for the
    // pairing below.
    const auto capsules = [mask](const DrawList& list, const PolylineOp& op, std::size_t& count) {
        count = 0;
        const PolylineStep* steps = list.steps(op);
        for (std::uint32_t i = 0; i < op.step_count; ++i) {
            count += steps[i].is_capsule && steps[i].mask == mask ? 1 : 0;
        }
        return steps;
    };
    std::size_t count_a = 0;
    std::size_t count_b = 0;
    const PolylineStep* steps_a = capsules(a, pa, count_a);
    const PolylineStep* steps_b = capsules(b, pb, count_b);
    // With equal counts, the i-th matching capsule of a is paired with the next matching one of b.
    // The inner scan cannot run past the end because b holds exactly as many matches.
    bool equal = count_a == count_b;
    for (std::uint32_t i = 0, j = 0; equal && i < pa.step_count; ++i) {
        if (!steps_a[i].is_capsule || steps_a[i].mask != mask) {
            continue;
        }
        while (!steps_b[j].is_capsule || steps_b[j].mask != mask) {
            ++j;
        }
        equal = same(steps_a[i].capsule, steps_b[j].capsule);
        ++j;
    }
    if (equal) {
        return;
    }
    // Any mismatch damages every matching capsule of both lists, not just the ones that changed.
    for (const auto& [steps, op] : {std::pair{steps_a, &pa}, std::pair{steps_b, &pb}}) {
        for (std::uint32_t i = 0; i < op->step_count; ++i) {
            if (steps[i].is_capsule && steps[i].mask == mask) {
                add_rect(damage,
                         rect_intersect(capsule_box(steps[i].capsule, op->line_width), op->bounds),
                         window);
            }
        }
    }
}

void add_fill_damage(const PolylineOp& line_a, const PolylineOp& line_b, const RenderRect& window,
                     std::vector<RenderRect>& damage) {
    const ProfileFill& a = line_a.fill;
    const ProfileFill& b = line_b.fill;
    if (!a.enabled && !b.enabled) {
        return;
    }
    // With one frame in both lists, only the filled share can move, so only columns whose top
    // differs are damaged.
    if (a.enabled && b.enabled && same_fill_frame(a, b)) {
        if (same_bits(a.share, b.share)) {
            return;
        }
        // A column left of both shares looks the profile up at its own centre in both frames.
        const double from =
            std::floor(static_cast<double>(a.left) + a.width * std::min(a.share, b.share) - 0.5);
        // Columns whose centre lies left of the smaller share look up the same distance in both
        // frames and keep their tops. The scan therefore starts where the smaller share ends, with
        // a two-column margin. Example: left 100, width 200 and shares 0.3 and 0.4 give from =
        // floor(159.5) = 159 and first = 157.
        const std::int64_t first =
            std::isfinite(from) ? static_cast<std::int64_t>(std::clamp(from, -4.0e18, 4.0e18)) - 2
                                : a.left;
        const std::int64_t end_a = fill_end(a);
        const std::int64_t end_b = fill_end(b);
        // The scan runs one column past the larger end.
        const std::int64_t last = std::max(end_a, end_b) + 1;
        // A column fills its rows from its top down: where both frames fill it only the rows
        // between the two tops change, where one does the rows from its top down. Neighbouring
        // columns join while their box costs about what they do apart.
        RenderRect run{};
        for (std::int64_t column = std::max(first, a.left); column < last; ++column) {
            const bool in_a = column < end_a;
            const bool in_b = column < end_b;
            // A column outside a frame's fill takes the bottom row as its top, which leaves it
            // empty. a.bottom stands in for both frames here because same_fill_frame made them
            // equal.
            const std::int64_t top_a = in_a ? fill_top(line_a, column) : a.bottom;
            const std::int64_t top_b = in_b ? fill_top(line_b, column) : a.bottom;
            if (top_a == top_b) {
                continue;
            }
            // Covers the rows between the two tops with one row of margin above and below, clipped
            // to the fill box.
            const RenderRect changed = rect_intersect(
                rect64(column, std::min(top_a, top_b) - 1, column + 1, std::max(top_a, top_b) + 1),
                fill_box(a));
            const RenderRect joined = rect_union(run, changed);
            const std::int64_t separate = area(run) + area(changed);
            // A column joins the current run when the union is at most 1.25 times the two areas
            // plus 4096 pixels. Otherwise the run is emitted and a new run starts at this column.
            if (area(joined) <= separate + separate / 4 + 4096) {
                run = joined;
            } else {
                add_rect(damage, run, window);
                run = changed;
            }
        }
        add_rect(damage, run, window);
        return;
    }
    // When only one fill is enabled or the frames differ, each enabled fill's whole box is
    // damaged.
    if (a.enabled) {
        add_rect(damage, fill_box(a), window);
    }
    if (b.enabled) {
        add_rect(damage, fill_box(b), window);
    }
}

void add_polyline_damage(const DrawList& a, const DrawOp& oa, const DrawList& b, const DrawOp& ob,
                         const RenderRect& window, std::vector<RenderRect>& damage) {
    const PolylineOp& pa = a.polyline_op(oa);
    const PolylineOp& pb = b.polyline_op(ob);
    // A change in bounds, width, source, colours or opacity can move any pixel of the op, so both
    // op boxes are damaged whole.
    if (!same(pa.bounds, pb.bounds) || !same_bits(pa.line_width, pb.line_width) ||
        !same(pa.source, pb.source) || !same(pa.remaining_color, pb.remaining_color) ||
        !same(pa.travelled_color, pb.travelled_color) || !same_bits(pa.opacity, pb.opacity)) {
        add_op(damage, oa, window);
        add_op(damage, ob, window);
        return;
    }
    // Remembered so the fallback can drop the finer rects this polyline has already added.
    const std::size_t before = damage.size();
    for (PolylineMask mask : {kRemainingMask, kTravelledMask}) {
        if (!add_run_damage(a, pa, b, pb, mask, window, damage)) {
            // The bounds are equal here and each op's box is its bounds, so ob's box also covers
            // oa.
            damage.resize(before);
            add_op(damage, ob, window);
            return;
        }
        add_capsule_damage(a, pa, b, pb, mask, window, damage);
    }
    add_fill_damage(pa, pb, window, damage);
}

// The radius fill_rounded_rect uses.
std::int64_t used_radius(const DrawOp& op) noexcept {
    if (op.kind != DrawOpKind::rounded_rect) {
        return 0;
    }
    const std::int64_t width = static_cast<std::int64_t>(op.rect.x2) - op.rect.x1;
    const std::int64_t height = static_cast<std::int64_t>(op.rect.y2) - op.rect.y1;
    // Example: a 40 × 10 rect with radius 8 is drawn with radius 5.
    return std::clamp<std::int64_t>(op.radius, 0, std::min(width, height) / 2);
}

// A bar that grew or shrank at one end changes only near that end: every row keeps its inset,
// so the columns away from the moving end stay as they were.
bool add_bar_damage(const DrawOp& a, const DrawOp& b, const RenderRect& window,
                    std::vector<RenderRect>& damage) {
    // Only bars of one colour, opacity, radius and vertical span qualify, and both must be
    // non-empty. The caller has already made sure the two kinds match.
    if ((a.kind != DrawOpKind::fill_rect && a.kind != DrawOpKind::rounded_rect) ||
        !same(a.color, b.color) || !same_bits(a.opacity, b.opacity) || a.radius != b.radius ||
        a.rect.y1 != b.rect.y1 || a.rect.y2 != b.rect.y2 || rect_empty(a.rect) ||
        rect_empty(b.rect)) {
        return false;
    }
    const std::int64_t r = used_radius(a);
    if (r != used_radius(b)) {
        return false;
    }
    // When the left edges match, damage runs from the shorter bar's right end, moved in by the
    // radius and one pixel, to the longer bar's right end. Example: x2 values 120 and 150 with
    // radius 5 give columns [114, 150).
    if (a.rect.x1 == b.rect.x1) {
        add_rect(damage,
                 rect64(static_cast<std::int64_t>(std::min(a.rect.x2, b.rect.x2)) - r - 1,
                        a.rect.y1, std::max(a.rect.x2, b.rect.x2), a.rect.y2),
                 window);
        return true;
    }
    // When the right edges match, the same rule applies mirrored: damage runs from the
    // further-left start to the nearer start plus the radius and one pixel.
    if (a.rect.x2 == b.rect.x2) {
        add_rect(damage,
                 rect64(std::min(a.rect.x1, b.rect.x1), a.rect.y1,
                        static_cast<std::int64_t>(std::max(a.rect.x1, b.rect.x1)) + r + 1,
                        a.rect.y2),
                 window);
        return true;
    }
    // When both ends moved, the caller damages both whole boxes.
    return false;
}

void add_op_damage(const DrawList& a, const DrawOp& oa, const DrawList& b, const DrawOp& ob,
                   const RenderRect& window, std::vector<RenderRect>& damage) {
    // Ops of different kinds are not compared further; both boxes are damaged.
    if (oa.kind != ob.kind) {
        add_op(damage, oa, window);
        add_op(damage, ob, window);
        return;
    }
    bool equal = false;
    switch (oa.kind) {
    case DrawOpKind::fill_rect:
    case DrawOpKind::rounded_rect:
    case DrawOpKind::circle:
    case DrawOpKind::triangle:
        equal = same_shape(oa, ob);
        break;
    case DrawOpKind::text:
        equal = same(oa.color, ob.color) && same_bits(oa.opacity, ob.opacity) &&
                same_text(a.text_op(oa), b.text_op(ob));
        // When the mask comparison applies, its rect replaces the whole boxes; otherwise the text
        // ops fall through to the fallback below.
        if (!equal && add_text_damage(oa, a.text_op(oa), ob, b.text_op(ob), window, damage)) {
            return;
        }
        break;
    case DrawOpKind::grid:
        equal = same(oa.color, ob.color) && same_bits(oa.opacity, ob.opacity) &&
                same_grid(a, a.grid_op(oa), b, b.grid_op(ob));
        break;
    case DrawOpKind::polyline:
        add_polyline_damage(a, oa, b, ob, window, damage);
        return;
    }
    // Unequal ops first try the bar rule, which accepts only rect kinds. Any other unequal op
    // damages both boxes.
    if (!equal && !add_bar_damage(oa, ob, window, damage)) {
        add_op(damage, oa, window);
        add_op(damage, ob, window);
    }
}

} // namespace

// Produces a non-cryptographic 64-bit hash. Each 32-byte block feeds four independent lanes; the
// lanes are then folded together and the last 0 to 31 bytes are mixed in one at a time. Example:
// 40 bytes give one block and an 8-byte tail. The size is mixed into the first seed. memcpy loads
// words without alignment requirements but in native byte order, so hosts of different endianness
// can get different values.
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
    std::uint64_t hash = lanes[0];
    for (int lane = 1; lane < 4; ++lane) {
        hash = (hash ^ lanes[lane]) * 0xc4ceb9fe1a85ec53ull;
        hash ^= hash >> 29;
    }
    for (; i < size; ++i) {
        hash = (hash ^ at[i]) * 0xc4ceb9fe1a85ec53ull;
    }
    return hash ^ (hash >> 29);
}

// Segment j joins points j and j + 1, so j must be below count - 1. For route points, x is scaled
// by p[0] and offset by p[1], and y is flipped as 1 - y, scaled by p[0] and offset by p[2].
// Example: p = {200, 10, 30} and point (0.25, 0.75) give x = 60, y = 80. For altitude points, both
// normalised values are clamped to [0, 1], so out-of-range data lands on the panel edge.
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

double profile_altitude_at(const AltitudeView& profile, double distance) noexcept {
    const AltitudeViewPoint* begin = profile.points;
    const AltitudeViewPoint* end = profile.points + profile.count;
    if (distance <= begin->distance) {
        return begin->altitude;
    }
    if (distance >= (end - 1)->distance) {
        return (end - 1)->altitude;
    }
    const AltitudeViewPoint* after =
        std::upper_bound(begin, end, distance, [](double d, const AltitudeViewPoint& point) {
            return d < point.distance;
        });
    const AltitudeViewPoint& p1 = *after;
    const AltitudeViewPoint& p0 = *(after - 1);
    const double span = p1.distance - p0.distance;
    // A span that isn't positive, for example from NaN distances, returns the later altitude
    // instead of dividing by it.
    if (!(span > 0.0)) {
        return p1.altitude;
    }
    return p0.altitude + (p1.altitude - p0.altitude) * ((distance - p0.distance) / span);
}

// texts_ keeps its slots and only text_count_ restarts at 0, so later text() calls reuse those
// strings. earlier_ is left as it is.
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

// An item is the run of ops from one recorded start index, and add_frame_damage pairs the two
// lists item by item.
void DrawList::begin_item() {
    item_begin_.push_back(ops_.size());
}

DrawOp& DrawList::add(DrawOpKind kind, const RenderRect& bbox, const Rgba& color, float opacity) {
    // An op added before any begin_item opens item 0 implicitly.
    if (item_begin_.empty()) {
        item_begin_.push_back(0);
    }
    DrawOp& op = ops_.emplace_back();
    op.kind = kind;
    // Every empty box is stored as the same default rect, so box comparisons and the extent do not
    // depend on how a box came out empty.
    op.bbox = rect_empty(bbox) ? RenderRect{} : bbox;
    op.color = color;
    op.opacity = opacity;
    extent_ = rect_union(extent_, op.bbox);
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
    // The box spans cx - r to cx + r inclusive, hence the +1. Example: cx = cy = 10 and r = 3 give
    // {7, 7, 14, 14}. A radius of zero or less gives an empty box, which execute skips.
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
    // area is twice the signed area. A degenerate or non-finite triangle keeps an empty box, so
    // execute never draws it.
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
    // Slots beyond text_count_ survive clear(), so a new slot is created only when every existing
    // one is in use.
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

// The op starts with an empty box that grid_capsule widens. grid_capsule updates grids_.back() and
// ops_.back(), so no other op may be added between them.
void DrawList::grid(const RenderRect& bounds, double line_width, const Rgba& color, float opacity) {
    GridOp& grid = grids_.emplace_back();
    grid.bounds = bounds;
    grid.line_width = line_width;
    grid.first_capsule = static_cast<std::uint32_t>(capsules_.size());
    DrawOp& op = add(DrawOpKind::grid, {}, color, opacity);
    op.index = static_cast<std::uint32_t>(grids_.size() - 1);
}

void DrawList::grid_capsule(double ax, double ay, double bx, double by) {
    GridOp& grid = grids_.back();
    const Capsule capsule{ax, ay, bx, by};
    capsules_.push_back(capsule);
    ++grid.capsule_count;
    DrawOp& op = ops_.back();
    // Each capsule widens the op box by its own box clipped to the grid bounds; the list extent
    // grows with it.
    op.bbox =
        rect_union(op.bbox, rect_intersect(capsule_box(capsule, grid.line_width), grid.bounds));
    if (rect_empty(op.bbox)) {
        op.bbox = {};
    }
    extent_ = rect_union(extent_, op.bbox);
}

// Later add_run, polyline_capsule and polyline_fill calls attach to polylines_.back(), so they
// belong to this polyline until the next one is added. The op box is the whole bounds and its
// colour is left empty; the two line colours live on the PolylineOp.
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

// A run only records the segments [first, last); execute_polyline computes them from the source
// when drawing.
void DrawList::add_run(PolylineMask mask, std::uint64_t first, std::uint64_t last) {
    PolylineStep& step = steps_.emplace_back();
    step.first = first;
    step.last = last;
    step.mask = mask;
    ++polylines_.back().step_count;
}

// Precomputes one box per kSegmentsPerBlock segments, so execute_polyline can skip whole blocks
// outside its mask.
void DrawList::add_blocks(PolylineOp& line) {
    line.first_block = static_cast<std::uint32_t>(blocks_.size());
    const std::size_t ordinal = polylines_.size() - 1;
    // The same track drawn the same way as in the earlier list has the same boxes.
    if (earlier_ != nullptr && ordinal < earlier_->polylines_.size()) {
        // Reuse is matched by position: the polyline with the same ordinal in earlier_.
        const PolylineOp& before = earlier_->polylines_[ordinal];
        if (same(before.source, line.source) && same_bits(before.line_width, line.line_width)) {
            const RenderRect* boxes = earlier_->blocks(before);
            blocks_.insert(blocks_.end(), boxes, boxes + before.block_count);
            line.block_count = before.block_count;
            return;
        }
    }
    const SegmentSource& source = line.source;
    // Zero or one point means no segments, so no blocks.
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
        // i runs to last inclusive because the block's last segment ends at point last.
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
        // A block with no finite point gets an empty box, which execute_polyline skips.
        blocks_.push_back(x1 <= x2 ? capsule_box({x1, y1, x2, y2}, line.line_width) : RenderRect{});
        ++line.block_count;
    }
}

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

// For polylines this gives a tighter box than op.bbox, which is the whole bounds. It unions the
// block boxes of every segment (drawn or not), the capsules and the fill, then clips to the
// bounds.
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

RenderStatus execute_grid(const DrawList& list, const DrawOp& op, Canvas& canvas) {
    const GridOp& grid = list.grid_op(op);
    // The mask covers the grid bounds clipped by the canvas; an allocation failure reports
    // kRenderMaskMemory.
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
    // All capsules accumulate in one mask, which is composited once with the op's colour and
    // opacity.
    return mask.composite(canvas, op.color, op.opacity) ? kRenderOk : kRenderAborted;
}

RenderStatus execute_fill(const PolylineOp& line, Canvas& canvas) {
    const ProfileFill& fill = line.fill;
    const std::int64_t end = fill_end(fill);
    // Columns outside the clip draw nothing.
    const std::int64_t first = std::max<std::int64_t>(fill.left, canvas.clip_rect().x1);
    // Columns stop at the fill end or the clip's right edge, whichever comes first.
    const std::int64_t last = std::min<std::int64_t>(end, canvas.clip_rect().x2);
    const std::int64_t columns = std::max<std::int64_t>(0, last - first);
    if (columns == 0) {
        return kRenderOk;
    }
    // Holds one int32 top per column; the buffer is released even when acquisition failed.
    ScratchBuffer tops_buffer =
        acquire_scratch(static_cast<std::uint64_t>(columns) * sizeof(std::int32_t));
    if (!tops_buffer.ok) {
        release_scratch(tops_buffer);
        return kRenderMaskMemory;
    }
    auto* tops = reinterpret_cast<std::int32_t*>(tops_buffer.data);
    for (std::int64_t column = first; column < last; ++column) {
        tops[column - first] = sat32(fill_top(line, column));
    }
    // The canvas fills each column from its top down to the bottom row.
    const bool filled = canvas.fill_under(sat32(first), tops, static_cast<std::int32_t>(columns),
                                          sat32(fill.bottom), fill.color, fill.opacity);
    release_scratch(tops_buffer);
    return filled ? kRenderOk : kRenderAborted;
}

RenderStatus execute_polyline(const DrawList& list, const DrawOp& op, Canvas& canvas) {
    const PolylineOp& line = list.polyline_op(op);
    const RenderRect mask_rect = canvas.clip(line.bounds);
    // The two colours get separate masks, and any step whose mask is not kTravelledMask goes to
    // remaining.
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
        // Runs are walked block by block. A whole block outside the mask is skipped in one step,
        // and the block < block_count test applies culling only where a block box exists.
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
    // Removing travelled coverage from remaining keeps the remaining colour from showing under the
    // travelled line.
    if (!remaining.subtract(travelled)) {
        return kRenderMaskGeometry;
    }
    // The drawing order is the remaining line, then the fill, then the travelled line on top.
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

// Draws ops [first, last) in order and skips ops whose box misses the clip. Drawing stops at the
// first failure: grids and polylines return their own status, and any other op that fails yields
// kRenderAborted.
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

void add_frame_damage(const DrawList& before, const DrawList& after, const RenderRect& window,
                      std::vector<RenderRect>& damage) {
    // Different item counts leave no way to pair items, so the whole window is damaged.
    if (before.item_count() != after.item_count()) {
        add_rect(damage, window, window);
        return;
    }
    for (std::size_t item = 0; item < after.item_count(); ++item) {
        const std::size_t b0 = before.item_begin(item);
        const std::size_t b1 = before.item_end(item);
        const std::size_t a0 = after.item_begin(item);
        const std::size_t a1 = after.item_end(item);
        // When an item's op counts differ, every op box of that item is damaged in both lists.
        if (b1 - b0 != a1 - a0) {
            for (std::size_t i = b0; i < b1; ++i) {
                add_op(damage, before.op(i), window);
            }
            for (std::size_t i = a0; i < a1; ++i) {
                add_op(damage, after.op(i), window);
            }
            continue;
        }
        // Ops are paired by their index within the item.
        for (std::size_t k = 0; k < a1 - a0; ++k) {
            add_op_damage(before, before.op(b0 + k), after, after.op(a0 + k), window, damage);
        }
    }
}

// The scan restarts after every merge, because the grown rect may now join rects it was checked
// against earlier. Removal moves the last rect into the freed slot, so order is not kept.
void merge_rects(std::vector<RenderRect>& rects) {
    bool merged = true;
    while (merged) {
        merged = false;
        for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const RenderRect joined = rect_union(rects[i], rects[j]);
                const std::int64_t separate = area(rects[i]) + area(rects[j]);
                // Overlaps, or so close that one rectangle costs about what two do.
                if (area(joined) <= separate + separate / 4 + 4096) {
                    // Example: two 10 × 10 rects 20 apart on one row have separate area 200 and
                    // joined area 400, and 400 ≤ 200 + 50 + 4096, so they merge. Two 100 × 100
                    // rects at opposite corners of 1000 × 1000 give 1000000 > 29096 and stay
                    // apart.
                    rects[i] = joined;
                    rects[j] = rects.back();
                    rects.pop_back();
                    merged = true;
                    break;
                }
            }
        }
    }
}

} // namespace vtc::internal
