/*
 * Compares two frames' draw lists item by item and op by op, and appends to a damage list the
 * window-clipped rectangles whose pixels may differ. add_frame_damage pairs the ops of matching
 * items, and add_op_damage picks the narrowest comparison for each kind: rows of text coverage,
 * polyline mask runs, capsules and profile-fill columns, or the moving end of a bar. When none
 * applies it falls back to the boxes of both ops. The polyline comparison keeps three thread_local
 * buffers, so repeated calls reuse their storage. merge_rects then joins rectangles whose union
 * costs little more than the parts.
 */
#include "render/steps/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/steps/draw_util.h"

namespace vtc::internal {

namespace {

// Segments a track may change between two frames before its whole panel counts as changed.
constexpr std::uint64_t kMaxDamageSegments = 2048;
// Segments joined into one damage rectangle.
constexpr std::uint64_t kSegmentsPerRect = 16;

// Each channel goes through same_bits, so a NaN channel still equals itself and does not force a
// redraw.
bool same(const Rgba& a, const Rgba& b) noexcept {
    return same_bits(a.r, b.r) && same_bits(a.g, b.g) && same_bits(a.b, b.b) && same_bits(a.a, b.a);
}

// Integer corners, compared exactly.
bool same(const RenderRect& a, const RenderRect& b) noexcept {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Only the endpoints are compared; the line width lives on the owning op and is checked by the
// callers.
bool same(const Capsule& a, const Capsule& b) noexcept {
    return same_bits(a.ax, b.ax) && same_bits(a.ay, b.ay) && same_bits(a.bx, b.bx) &&
           same_bits(a.by, b.by);
}

// Colour and opacity decide for every kind first. After that, only the fields the kind draws with
// are compared, so leftover fields of another kind never count as a change. Any kind not listed is
// reported as different.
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
        // Every float of the triangle is compared by bits.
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

// Position and the presence of a mask must match. Without a mask, the cell size and the string
// decide. With a mask, the source window must match, and then either the very same mask object or
// byte-equal coverage.
bool same_text(const TextOp& a, const TextOp& b) noexcept {
    if (a.x != b.x || a.y != b.y || a.line.has_mask() != b.line.has_mask()) {
        return false;
    }
    if (!a.line.has_mask()) {
        // Cells below 1 count as 1, so cells of 0 and -3 compare equal when the text matches.
        return std::max(a.line.cell, 1) == std::max(b.line.cell, 1) && a.text == b.text;
    }
    if (a.line.source_x != b.line.source_x || a.line.source_y != b.line.source_y ||
        a.line.width != b.line.width || a.line.height != b.line.height) {
        return false;
    }
    if (a.line.mask == b.line.mask) {
        return true;
    }
    // The same text rasterised on another thread is another object with the same coverage.
    const RasterizedText& ma = *a.line.mask;
    const RasterizedText& mb = *b.line.mask;
    return ma.width == mb.width && ma.height == mb.height && ma.coverage == mb.coverage;
}

// Declared ahead because add_text_damage uses it before its definition.
void add_rect(std::vector<RenderRect>& damage, const RenderRect& rect, const RenderRect& window);

// Two texts drawn at one place, in one colour, from masks of one size: only where their
// coverage differs can their pixels differ. False when the masks cannot be compared so.
bool add_text_damage(const DrawOp& oa, const TextOp& a, const DrawOp& ob, const TextOp& b,
                     const RenderRect& window, std::vector<RenderRect>& damage) {
    // Source offsets may differ between the two, because each row pointer below is built from its
    // own mask and offset; only the window size must match.
    if (!a.line.has_mask() || !b.line.has_mask() || a.x != b.x || a.y != b.y ||
        !same(oa.color, ob.color) || !same_bits(oa.opacity, ob.opacity) ||
        a.line.width != b.line.width || a.line.height != b.line.height) {
        return false;
    }
    const RasterizedText& ma = *a.line.mask;
    const RasterizedText& mb = *b.line.mask;
    RenderRect differs;
    for (std::int32_t row = 0; row < a.line.height; ++row) {
        const std::uint8_t* ra = ma.coverage.data() +
                                 static_cast<std::size_t>(a.line.source_y + row) * ma.width +
                                 a.line.source_x;
        const std::uint8_t* rb = mb.coverage.data() +
                                 static_cast<std::size_t>(b.line.source_y + row) * mb.width +
                                 b.line.source_x;
        // Rows that are equal add nothing.
        if (std::memcmp(ra, rb, static_cast<std::size_t>(a.line.width)) == 0) {
            continue;
        }
        // memcmp found a difference in this row, so both scans stop inside it. first lands on the
        // leftmost differing byte and last one past the rightmost: rows "aab" and "acb" give first
        // 1 and last 2.
        std::int32_t first = 0;
        while (ra[first] == rb[first]) {
            ++first;
        }
        std::int32_t last = a.line.width;
        while (ra[last - 1] == rb[last - 1]) {
            --last;
        }
        // Every differing row widens one box, so changes in distant rows still yield a single
        // rectangle spanning all of them.
        differs = rect_union(differs, RenderRect{first, row, last, row + 1});
    }
    // Shifts from mask coordinates to canvas coordinates in 64 bits, saturating back to 32.
    if (!rect_empty(differs)) {
        add_rect(damage,
                 rect64(static_cast<std::int64_t>(a.x) + differs.x1,
                        static_cast<std::int64_t>(a.y) + differs.y1,
                        static_cast<std::int64_t>(a.x) + differs.x2,
                        static_cast<std::int64_t>(a.y) + differs.y2),
                 window);
    }
    // Returns true even when no row differed, because the pixels were then shown equal row by row.
    return true;
}

// An empty rectangle has area 0. The product is 64-bit, so large 32-bit sides cannot overflow it.
std::int64_t area(const RenderRect& r) noexcept {
    return rect_empty(r) ? 0
                         : (static_cast<std::int64_t>(r.x2) - r.x1) *
                               (static_cast<std::int64_t>(r.y2) - r.y1);
}

// Clips to the window and drops empty results, so the damage list holds only non-empty rectangles
// inside the window.
void add_rect(std::vector<RenderRect>& damage, const RenderRect& rect, const RenderRect& window) {
    const RenderRect clipped = rect_intersect(rect, window);
    if (!rect_empty(clipped)) {
        damage.push_back(clipped);
    }
}

void add_op(std::vector<RenderRect>& damage, const DrawOp& op, const RenderRect& window) {
    add_rect(damage, op.bbox, window);
}

// Bounds, line width and capsule count must match, then every capsule in order.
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

// Every fill field except share, which add_fill_damage compares column by column.
bool same_fill_frame(const ProfileFill& a, const ProfileFill& b) noexcept {
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom &&
           same_bits(a.width, b.width) && same(a.color, b.color) && same_bits(a.opacity, b.opacity);
}

RenderRect fill_box(const ProfileFill& fill) noexcept {
    return rect64(fill.left, fill.top, fill.right, fill.bottom);
}

// Runs of one mask as sorted, disjoint segment ranges.
void mask_runs(const DrawList& list, const PolylineOp& op, PolylineMask mask,
               std::vector<std::uint64_t>& out) {
    // Cleared first, because callers pass thread_local buffers that still hold the previous call's
    // runs.
    out.clear();
    const PolylineStep* steps = list.steps(op);
    for (std::uint32_t i = 0; i < op.step_count; ++i) {
        const PolylineStep& step = steps[i];
        // Capsule steps and empty ranges are skipped. A range that starts where the last one ended
        // extends it, so [0,5) and [5,9) become one run [0,9).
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

// upper_bound counts the edges at or below j, and an odd count means j is inside a run. With runs
// {2,5,8,10}: j=3 gives 1 (inside), j=5 gives 2 (outside), j=8 gives 3 (inside).
bool in_runs(const std::vector<std::uint64_t>& runs, std::uint64_t j) noexcept {
    // Ranges are [runs[2i], runs[2i + 1]) in rising order.
    const auto it = std::upper_bound(runs.begin(), runs.end(), j);
    return ((it - runs.begin()) & 1) != 0;
}

// Adds the boxes of the segments that one list draws into the mask and the other does not.
// False when too many changed to be worth listing.
bool add_run_damage(const DrawList& a, const PolylineOp& pa, const DrawList& b,
                    const PolylineOp& pb, PolylineMask mask, const RenderRect& window,
                    std::vector<RenderRect>& damage) {
    // thread_local so each thread keeps its own buffers and their capacity across calls.
    thread_local std::vector<std::uint64_t> runs_a;
    thread_local std::vector<std::uint64_t> runs_b;
    thread_local std::vector<std::uint64_t> edges;
    mask_runs(a, pa, mask, runs_a);
    mask_runs(b, pb, mask, runs_b);
    if (runs_a == runs_b) {
        return true;
    }
    // The merged, deduplicated edges cut the segment axis into intervals where membership in each
    // list is constant, so testing an interval's first segment covers all of it.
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
        // Once more than kMaxDamageSegments segments have changed, the caller drops this op's
        // partial damage and uses a whole box instead.
        changed += last - first;
        if (changed > kMaxDamageSegments) {
            return false;
        }
        // One rectangle per 16 segments, clipped to the polyline bounds. The interval [10,40)
        // gives [10,26) and [26,40).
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

// The capsules of one mask are compared as an ordered list. If the counts or any pair differ,
// every such capsule box in both lists is damaged, because single capsules are not matched up.
void add_capsule_damage(const DrawList& a, const PolylineOp& pa, const DrawList& b,
                        const PolylineOp& pb, PolylineMask mask, const RenderRect& window,
                        std::vector<RenderRect>& damage) {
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
    bool equal = count_a == count_b;
    for (std::uint32_t i = 0, j = 0; equal && i < pa.step_count; ++i) {
        if (!steps_a[i].is_capsule || steps_a[i].mask != mask) {
            continue;
        }
        // Advances to the next capsule of this mask in b, pairing b's capsules with a's in order.
        while (!steps_b[j].is_capsule || steps_b[j].mask != mask) {
            ++j;
        }
        equal = same(steps_a[i].capsule, steps_b[j].capsule);
        ++j;
    }
    if (equal) {
        return;
    }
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
    // With neither fill enabled, the fill adds no damage.
    if (!a.enabled && !b.enabled) {
        return;
    }
    if (a.enabled && b.enabled && same_fill_frame(a, b)) {
        // Only share moved, so just the columns near either fill end can change.
        if (same_bits(a.share, b.share)) {
            return;
        }
        // A column left of both shares looks the profile up at its own centre in both frames.
        const double from =
            std::floor(static_cast<double>(a.left) + a.width * std::min(a.share, b.share) - 0.5);
        // The scan starts two columns left of the smaller share's column, and falls back to the
        // left edge when the value is not finite. With left 100, width 200 and shares 0.25 and
        // 0.5: floor(149.5) = 149, so first is 147.
        const std::int64_t first =
            std::isfinite(from) ? static_cast<std::int64_t>(std::clamp(from, -4.0e18, 4.0e18)) - 2
                                : a.left;
        const std::int64_t end_a = fill_end(a);
        const std::int64_t end_b = fill_end(b);
        // One column past the later fill end.
        const std::int64_t last = std::max(end_a, end_b) + 1;
        // A column fills its rows from its top down: where both frames fill it only the rows
        // between the two tops change, where one does the rows from its top down. Neighbouring
        // columns join while their box costs about what they do apart.
        RenderRect run{};
        for (std::int64_t column = std::max(first, a.left); column < last; ++column) {
            const bool in_a = column < end_a;
            const bool in_b = column < end_b;
            // A column past a fill's end takes the bottom as its top, meaning no rows filled.
            // a.bottom serves both frames because the frames are equal.
            const std::int64_t top_a = in_a ? fill_top(line_a, column) : a.bottom;
            const std::int64_t top_b = in_b ? fill_top(line_b, column) : a.bottom;
            if (top_a == top_b) {
                continue;
            }
            // The changed rows are widened by one above and below, then clipped to the fill box.
            const RenderRect changed = rect_intersect(
                rect64(column, std::min(top_a, top_b) - 1, column + 1, std::max(top_a, top_b) + 1),
                fill_box(a));
            const RenderRect joined = rect_union(run, changed);
            const std::int64_t separate = area(run) + area(changed);
            // Joins while the union is at most 1.25 times the separate area plus 4096. Two 1×10
            // columns side by side (20 vs 20) join. Columns 1000 apart (10010 vs a limit of 4121)
            // stay apart.
            if (area(joined) <= separate + separate / 4 + 4096) {
                run = joined;
            } else {
                add_rect(damage, run, window);
                run = changed;
            }
        }
        // Flushes the last open run; add_rect drops it if it is empty.
        add_rect(damage, run, window);
        return;
    }
    // The frames or enablement differ, so each enabled fill box is damaged whole.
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
    // Any change in geometry, source, colours or opacity moves pixels everywhere, so the boxes of
    // both ops are damaged.
    if (!same(pa.bounds, pb.bounds) || !same_bits(pa.line_width, pb.line_width) ||
        !same_source(pa.source, pb.source) || !same(pa.remaining_color, pb.remaining_color) ||
        !same(pa.travelled_color, pb.travelled_color) || !same_bits(pa.opacity, pb.opacity)) {
        add_op(damage, oa, window);
        add_op(damage, ob, window);
        return;
    }
    // Marks where this op's rectangles start, so they can be dropped if the run diff gives up.
    const std::size_t before = damage.size();
    for (PolylineMask mask : {kRemainingMask, kTravelledMask}) {
        if (!add_run_damage(a, pa, b, pb, mask, window, damage)) {
            // The partial rectangles are dropped and replaced by the after op's box.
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
    // The radius is clamped to between 0 and half the shorter side: a 40×10 rect with radius 8
    // uses 5.
    return std::clamp<std::int64_t>(op.radius, 0, std::min(width, height) / 2);
}

// A bar that grew or shrank at one end changes only near that end: every row keeps its inset,
// so the columns away from the moving end stay as they were.
bool add_bar_damage(const DrawOp& a, const DrawOp& b, const RenderRect& window,
                    std::vector<RenderRect>& damage) {
    // Only rects and rounded rects qualify, with the same colour, opacity, radius and rows, and
    // both non-empty.
    if ((a.kind != DrawOpKind::fill_rect && a.kind != DrawOpKind::rounded_rect) ||
        !same(a.color, b.color) || !same_bits(a.opacity, b.opacity) || a.radius != b.radius ||
        a.rect.y1 != b.rect.y1 || a.rect.y2 != b.rect.y2 || rect_empty(a.rect) ||
        rect_empty(b.rect)) {
        return false;
    }
    // The rounded corners must have the same size, or the whole shape would differ.
    const std::int64_t r = used_radius(a);
    if (r != used_radius(b)) {
        return false;
    }
    // Same left edge, so the right end moved. Damage runs from the shorter end minus the radius
    // and one column, to the longer end. With x2 of 300 and 340 and r of 5, that is columns 294 to
    // 340.
    if (a.rect.x1 == b.rect.x1) {
        add_rect(damage,
                 rect64(static_cast<std::int64_t>(std::min(a.rect.x2, b.rect.x2)) - r - 1,
                        a.rect.y1, std::max(a.rect.x2, b.rect.x2), a.rect.y2),
                 window);
        return true;
    }
    // Same right edge: the mirror case at the left end.
    if (a.rect.x2 == b.rect.x2) {
        add_rect(damage,
                 rect64(std::min(a.rect.x1, b.rect.x1), a.rect.y1,
                        static_cast<std::int64_t>(std::max(a.rect.x1, b.rect.x1)) + r + 1,
                        a.rect.y2),
                 window);
        return true;
    }
    return false;
}

void add_op_damage(const DrawList& a, const DrawOp& oa, const DrawList& b, const DrawOp& ob,
                   const RenderRect& window, std::vector<RenderRect>& damage) {
    // A change of kind damages both boxes.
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
        // Unequal text whose coverage can be diffed row by row damages only the differing rows.
        if (!equal && add_text_damage(oa, a.text_op(oa), ob, b.text_op(ob), window, damage)) {
            return;
        }
        break;
    case DrawOpKind::grid:
        equal = same(oa.color, ob.color) && same_bits(oa.opacity, ob.opacity) &&
                same_grid(a, a.grid_op(oa), b, b.grid_op(ob));
        break;
    case DrawOpKind::polyline:
        // Polylines produce their own damage, including their fallbacks.
        add_polyline_damage(a, oa, b, ob, window, damage);
        return;
    }
    // Any other unequal op first tries the bar-end diff, which only rects can pass.
    if (!equal && !add_bar_damage(oa, ob, window, damage)) {
        add_op(damage, oa, window);
        add_op(damage, ob, window);
    }
}

} // namespace

void add_frame_damage(const DrawList& before, const DrawList& after, const RenderRect& window,
                      std::vector<RenderRect>& damage) {
    // A different item count means the items cannot be paired, so the whole window is damaged.
    if (before.item_count() != after.item_count()) {
        add_rect(damage, window, window);
        return;
    }
    for (std::size_t item = 0; item < after.item_count(); ++item) {
        const std::size_t b0 = before.item_begin(item);
        const std::size_t b1 = before.item_end(item);
        const std::size_t a0 = after.item_begin(item);
        const std::size_t a1 = after.item_end(item);
        // An item whose op count changed has every op of both versions damaged.
        if (b1 - b0 != a1 - a0) {
            for (std::size_t i = b0; i < b1; ++i) {
                add_op(damage, before.op(i), window);
            }
            for (std::size_t i = a0; i < a1; ++i) {
                add_op(damage, after.op(i), window);
            }
            continue;
        }
        // Ops are paired by position within the item.
        for (std::size_t k = 0; k < a1 - a0; ++k) {
            add_op_damage(before, before.op(b0 + k), after, after.op(a0 + k), window, damage);
        }
    }
}

// After each merge, the scan restarts from the front, since the larger rectangle may now join
// earlier ones. Swap-removal does not keep order. Two 100×100 rects 10 apart on the same rows
// (21000 joined vs 20000 apart) merge.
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
