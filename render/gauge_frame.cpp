/*
 * Keeps per-window pixel layers so a gauge frame that differs little from the last one redraws
 * only the changed rectangles. GaugeLayerCache leases layers that match a window, layout and depth
 * under a mutex, evicting the least recently used free ones to stay within its count and byte
 * limits. GaugeFrame::prepare records the frame's steps into the layer's spare DrawList and diffs
 * them against the list of the last kept frame. draw repaints that damage into the layer, sorts
 * the touched 32-pixel chunks into empty, solid or mixed runs, and copies the band to the target
 * run by run. finish, also called from prepare and the destructor, returns the layer and keeps it
 * valid only when the whole window was drawn without failure.
 */
#include "render/gauge_frame.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "render/chart_gauges.h"
#include "render/draw_util.h"
#include "render/gauge_kinds.h"
#include "render/info_gauges.h"
#include "render/render.h"
#include "render/text_gauge.h"

namespace vtc {

namespace {

// Pixels per chunk of a layer row: each chunk is known to be empty, of one colour, or mixed.
constexpr std::int32_t kChunkPixels = 32;
// Largest layer side; larger windows draw without a layer.
constexpr std::int64_t kMaxLayerSide = 65536;

// An empty chunk is all zero bytes and is written with memset, a solid chunk repeats one pixel,
// and a mixed chunk is copied byte for byte.
enum ChunkKind : std::uint8_t {
    kEmptyChunk = 0,
    kSolidChunk = 1,
    kMixedChunk = 2,
};

// A span of whole chunks of one kind in absolute target x, with x2 exclusive. The last run of a
// row ends at the window's right edge.
struct Run {
    std::int32_t x1 = 0;
    std::int32_t x2 = 0;
    ChunkKind kind = kEmptyChunk;
};

// Pixel count of a rectangle, 0 when empty. It is used to tally drawn bands against the window.
std::int64_t rect_area(const RenderRect& r) noexcept {
    return rect_empty(r) ? 0
                         : (static_cast<std::int64_t>(r.x2) - r.x1) *
                               (static_cast<std::int64_t>(r.y2) - r.y1);
}

std::int32_t depth_bytes(std::int32_t depth) noexcept {
    return depth == kPixelDepthFloat ? 16 : 4;
}

// Rounds up: a 100-pixel row has (100 + 31) / 32 = 4 chunks, the last holding 4 pixels.
std::uint64_t chunks_per_row(std::int64_t width) noexcept {
    return static_cast<std::uint64_t>((width + kChunkPixels - 1) / kChunkPixels);
}

// Bytes a layer over the window needs; 0 when the window is too large for one.
std::uint64_t layer_bytes(const RenderRect& window, std::int32_t depth) noexcept {
    const std::int64_t w = static_cast<std::int64_t>(window.x2) - window.x1;
    const std::int64_t h = static_cast<std::int64_t>(window.y2) - window.y1;
    if (w <= 0 || h <= 0 || w > kMaxLayerSide || h > kMaxLayerSide) {
        return 0;
    }
    // Counts the pixels, a kind byte and a Run per chunk, and a run count and dirty flag per row,
    // matching what size_buffers allocates. A 100×50 8-bit window needs 20000 pixel bytes, plus
    // 200 chunks of (1 + sizeof(Run)) bytes, plus 50 × 5 bytes.
    const auto rows = static_cast<std::uint64_t>(h);
    return rows * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(depth_bytes(depth)) +
           rows * chunks_per_row(w) * (1 + sizeof(Run)) + rows * (sizeof(std::uint32_t) + 1);
}

bool same_rect(const RenderRect& a, const RenderRect& b) noexcept {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Writes n copies of a pixel.
void fill_pixels(std::uint8_t* out, const std::uint8_t* pixel, std::int64_t n,
                 std::int32_t bpp) noexcept {
    // The 8-bit path loads the pixel as one 32-bit word, and an all-zero pixel takes the memset
    // path.
    if (bpp == 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, pixel, 4);
        if (value == 0) {
            std::memset(out, 0, static_cast<std::size_t>(n) * 4);
            return;
        }
        for (std::int64_t i = 0; i < n; ++i) {
            std::memcpy(out + i * 4, &value, 4);
        }
        return;
    }
    // A float pixel is 16 bytes: four floats.
    float value[4];
    std::memcpy(value, pixel, sizeof value);
    for (std::int64_t i = 0; i < n; ++i) {
        std::memcpy(out + i * 16, value, 16);
    }
}

} // namespace

// A cached copy of one window's pixels together with the steps that produced them.
struct GaugeLayerCache::Layer {
    // What the layer is for; set under the cache's lock.
    RenderRect window;
    RenderRect layout;
    std::int32_t depth = kPixelDepth8;
    std::uint64_t reserved = 0; // bytes it may hold
    bool leased = false;
    bool valid = false; // pixels and lists[drawn] describe the same frame
    // Stamp of the last lease; a larger value is more recent. It is used both to pick among
    // matching layers and to choose which to evict.
    std::uint64_t last_use = 0;

    // Owned by the frame that leases it.
    RenderRect sized_for;
    std::int32_t sized_depth = -1;
    std::int32_t bpp = 4;
    std::int64_t row_bytes = 0;
    std::int64_t chunks = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> kinds; // per row, per chunk
    std::vector<Run> runs;           // per row: up to `chunks` runs
    // Number of runs in use at the start of each row's slice of runs.
    std::vector<std::uint32_t> run_counts;
    // Rows whose chunk kinds changed since their runs were last rebuilt.
    std::vector<std::uint8_t> dirty_rows;
    // lists[drawn] produced the current pixels, and the next frame records into the other list so
    // the two can be diffed.
    internal::DrawList lists[2];
    int drawn = 0;
    // Rectangles of the window that prepare found to differ from the kept frame.
    std::vector<RenderRect> damage;

    // Sizes the buffers for its window; the pixels are then unknown.
    void size_buffers() {
        // A layer is leased only for its own window and depth, so after the first sizing this
        // returns at once. A new layer has sized_depth -1 and is always sized.
        if (same_rect(sized_for, window) && sized_depth == depth) {
            return;
        }
        const std::int64_t w = static_cast<std::int64_t>(window.x2) - window.x1;
        const std::int64_t h = static_cast<std::int64_t>(window.y2) - window.y1;
        bpp = depth_bytes(depth);
        row_bytes = w * bpp;
        chunks = static_cast<std::int64_t>(chunks_per_row(w));
        // vector::resize keeps old bytes, but they match no recorded frame. valid is therefore
        // cleared below, and the next frame damages the whole window.
        pixels.resize(static_cast<std::size_t>(row_bytes * h));
        kinds.assign(static_cast<std::size_t>(chunks * h), kEmptyChunk);
        runs.resize(static_cast<std::size_t>(chunks * h));
        run_counts.assign(static_cast<std::size_t>(h), 0);
        dirty_rows.assign(static_cast<std::size_t>(h), 0);
        sized_for = window;
        sized_depth = depth;
        valid = false;
    }

    // Rows are stored from the window's top, so y is a target coordinate that must lie inside the
    // window.
    std::uint8_t* row(std::int32_t y) noexcept {
        return pixels.data() + (static_cast<std::int64_t>(y) - window.y1) * row_bytes;
    }

    // Sorts the chunks of rect's rows that the rectangle touches into empty, solid and mixed.
    void classify(const RenderRect& rect) noexcept {
        // The range is widened to whole chunks. With window.x1 = 10, a rect from x 50 to 75 gives
        // c1 = 40/32 = 1 and c2 = (65 + 31)/32 = 3. Chunks 1 and 2 (window pixels 32 to 95) are
        // rechecked, including pixels outside rect.
        const std::int64_t c1 = (static_cast<std::int64_t>(rect.x1) - window.x1) / kChunkPixels;
        const std::int64_t c2 =
            (static_cast<std::int64_t>(rect.x2) - window.x1 + kChunkPixels - 1) / kChunkPixels;
        for (std::int32_t y = rect.y1; y < rect.y2; ++y) {
            const std::uint8_t* line = row(y);
            std::uint8_t* kind = kinds.data() + (static_cast<std::int64_t>(y) - window.y1) * chunks;
            for (std::int64_t c = c1; c < c2; ++c) {
                const std::int64_t x1 = c * kChunkPixels;
                // The last chunk of a row may be shorter than 32 pixels.
                const std::int64_t x2 = std::min<std::int64_t>(
                    x1 + kChunkPixels, static_cast<std::int64_t>(window.x2) - window.x1);
                const std::uint8_t* p = line + x1 * bpp;
                const auto bytes = static_cast<std::size_t>((x2 - x1) * bpp);
                // Every pixel equals the next one: one colour.
                if (std::memcmp(p, p + bpp, bytes - static_cast<std::size_t>(bpp)) == 0) {
                    static constexpr std::uint8_t kZero[16] = {};
                    // A uniform chunk is empty only when its pixel is all zero bytes, which is
                    // transparent black at either depth; kZero is long enough for a float pixel.
                    kind[c] = std::memcmp(p, kZero, static_cast<std::size_t>(bpp)) == 0
                                  ? kEmptyChunk
                                  : kSolidChunk;
                } else {
                    kind[c] = kMixedChunk;
                }
            }
            // The row's runs are now stale; draw_layered rebuilds them before writing.
            dirty_rows[static_cast<std::size_t>(y - window.y1)] = 1;
        }
    }

    // Joins a row's chunks into runs of one kind (and, for solid runs, one colour).
    void rebuild_runs(std::int32_t y) noexcept {
        const std::int64_t r = static_cast<std::int64_t>(y) - window.y1;
        const std::uint8_t* kind = kinds.data() + r * chunks;
        const std::uint8_t* line = row(y);
        Run* out = runs.data() + r * chunks;
        std::uint32_t n = 0;
        for (std::int64_t c = 0; c < chunks; ++c) {
            const auto x1 = static_cast<std::int32_t>(window.x1 + c * kChunkPixels);
            const auto x2 = static_cast<std::int32_t>(
                std::min<std::int64_t>(x1 + static_cast<std::int64_t>(kChunkPixels), window.x2));
            const auto k = static_cast<ChunkKind>(kind[c]);
            // Solid chunks merge only when their colours match, compared at the run's first pixel
            // and the chunk's first pixel. For example, kinds empty, empty, solid red, solid red,
            // mixed over 160 pixels become three runs: empty 0–64, solid 64–128 and mixed 128–160,
            // relative to window.x1.
            if (n > 0 && out[n - 1].kind == k &&
                (k != kSolidChunk ||
                 std::memcmp(line + (static_cast<std::int64_t>(out[n - 1].x1) - window.x1) * bpp,
                             line + (static_cast<std::int64_t>(x1) - window.x1) * bpp,
                             static_cast<std::size_t>(bpp)) == 0)) {
                out[n - 1].x2 = x2;
            } else {
                out[n++] = Run{x1, x2, k};
            }
        }
        run_counts[static_cast<std::size_t>(r)] = n;
    }

    // Writes the row's part of the band into the target.
    void write_row(const RenderTarget& target, const RenderRect& band, std::int32_t y) noexcept {
        const std::int64_t r = static_cast<std::int64_t>(y) - window.y1;
        const Run* row_runs = runs.data() + r * chunks;
        const std::uint8_t* line = row(y);
        // The target row is found from the target's own bounds and stride, which may be negative,
        // not from the layer's layout.
        std::uint8_t* out = static_cast<std::uint8_t*>(target.pixels) +
                            (static_cast<std::int64_t>(y) - target.bounds.y1) * target.row_stride;
        for (std::uint32_t i = 0; i < run_counts[static_cast<std::size_t>(r)]; ++i) {
            const Run& run = row_runs[i];
            // Runs are clipped to the band, and a run wholly outside it is skipped.
            const std::int32_t x1 = std::max(run.x1, band.x1);
            const std::int32_t x2 = std::min(run.x2, band.x2);
            if (x1 >= x2) {
                continue;
            }
            std::uint8_t* to = out + (static_cast<std::int64_t>(x1) - target.bounds.x1) * bpp;
            const std::int64_t n = static_cast<std::int64_t>(x2) - x1;
            switch (run.kind) {
            case kEmptyChunk:
                std::memset(to, 0, static_cast<std::size_t>(n * bpp));
                break;
            case kSolidChunk:
                // A solid run is filled from its first pixel, which lies in the layer even when
                // the run starts left of the band.
                fill_pixels(to, line + (static_cast<std::int64_t>(run.x1) - window.x1) * bpp, n,
                            bpp);
                break;
            case kMixedChunk:
                // Mixed pixels are copied from the clipped start, so the layer and target offsets
                // move together.
                std::memcpy(to, line + (static_cast<std::int64_t>(x1) - window.x1) * bpp,
                            static_cast<std::size_t>(n * bpp));
                break;
            }
        }
    }
};

GaugeLayerCache::GaugeLayerCache(std::size_t max_layers, std::uint64_t max_bytes)
    : max_layers_(max_layers), max_bytes_(max_bytes) {}

GaugeLayerCache::~GaugeLayerCache() = default;

// Only free layers are dropped. A layer leased by a live frame stays until it is given back, so
// the frame's pointer remains usable.
void GaugeLayerCache::clear() noexcept {
    std::lock_guard lock(mutex_);
    layers_.erase(std::remove_if(layers_.begin(), layers_.end(),
                                 [](const std::unique_ptr<Layer>& l) { return !l->leased; }),
                  layers_.end());
}

std::size_t GaugeLayerCache::layer_count() const {
    std::lock_guard lock(mutex_);
    return layers_.size();
}

// Sums the reserved estimate of each layer, not the buffers' actual capacity.
std::uint64_t GaugeLayerCache::bytes() const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& layer : layers_) {
        total += layer->reserved;
    }
    return total;
}

GaugeLayerCache::Layer* GaugeLayerCache::lease(const RenderRect& window, const RenderRect& layout,
                                               std::int32_t depth) noexcept {
    // need is 0 for an empty window or a side over 65536 pixels, and a layer bigger than the whole
    // budget could never fit. Both cases give no layer, and the frame draws directly.
    const std::uint64_t need = layer_bytes(window, depth);
    if (need == 0 || need > max_bytes_ || max_layers_ == 0) {
        return nullptr;
    }
    try {
        std::lock_guard lock(mutex_);
        Layer* chosen = nullptr;
        // Among free layers with the same window, layout and depth, the most recently used one is
        // taken.
        for (const auto& layer : layers_) {
            if (!layer->leased && same_rect(layer->window, window) &&
                same_rect(layer->layout, layout) && layer->depth == depth &&
                (chosen == nullptr || layer->last_use > chosen->last_use)) {
                chosen = layer.get();
            }
        }
        if (chosen == nullptr) {
            // Make room: drop the least recently used free layers until the new one fits.
            const auto total = [this] {
                std::uint64_t sum = 0;
                for (const auto& layer : layers_) {
                    sum += layer->reserved;
                }
                return sum;
            };
            // Eviction repeats until both the count limit and the byte limit leave room. With
            // max_layers 2 and two free layers, the older one is erased before a third is added.
            while (layers_.size() >= max_layers_ || total() + need > max_bytes_) {
                auto oldest = layers_.end();
                for (auto it = layers_.begin(); it != layers_.end(); ++it) {
                    if (!(*it)->leased &&
                        (oldest == layers_.end() || (*it)->last_use < (*oldest)->last_use)) {
                        oldest = it;
                    }
                }
                if (oldest == layers_.end()) {
                    return nullptr; // every layer is in use
                }
                layers_.erase(oldest);
            }
            // A new layer starts with valid false, so its first frame repaints the whole window.
            chosen = layers_.emplace_back(std::make_unique<Layer>()).get();
            chosen->window = window;
            chosen->layout = layout;
            chosen->depth = depth;
            chosen->reserved = need;
        }
        chosen->leased = true;
        // tick_ only grows, so each lease gets a later stamp than every lease before it.
        chosen->last_use = ++tick_;
        return chosen;
    } catch (...) {
        return nullptr;
    }
}

// Records whether the pixels and lists[drawn] match, then frees the layer for the next lease; the
// frame must not touch it afterwards.
void GaugeLayerCache::give_back(Layer* layer, bool keep) noexcept {
    std::lock_guard lock(mutex_);
    layer->valid = keep;
    layer->leased = false;
}

namespace internal {

// Looks up the kind's facts and forwards to the recorder that its drawer names; only the text
// recorder also receives the kind.
void record_gauge(DrawList& list, const RenderRect& layout, std::int32_t kind,
                  const GaugeSample& sample, const GaugeStyle& style, const RouteView& route,
                  const AltitudeView& altitude, const GaugePlacement& placement) {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    if (facts == nullptr) {
        return; // a kind this renderer does not know draws nothing
    }
    switch (facts->drawer) {
    case GaugeDrawer::text:
        record_text_gauge(list, layout, kind, sample, style, placement);
        return;
    case GaugeDrawer::route:
        record_route_gauge(list, layout, sample, style, route, placement);
        return;
    case GaugeDrawer::altitude:
        record_altitude_gauge(list, layout, sample, style, altitude, placement);
        return;
    case GaugeDrawer::progress:
        record_progress_gauge(list, layout, sample, style, placement);
        return;
    case GaugeDrawer::weather:
        record_weather_gauge(list, layout, sample, style, placement);
        return;
    case GaugeDrawer::time_date:
        record_time_date_gauge(list, layout, sample, style, placement);
        return;
    }
}

// begin_item separates each item's steps in the list. An enabled sample_override replaces only the
// elapsed time and window length in a per-item copy of the sample.
void record_items(DrawList& list, const RenderRect& layout, const GaugeSample& sample,
                  const GaugeRenderItem* items, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const GaugeRenderItem& item = items[i];
        GaugeSample local = sample;
        if (item.sample_override.enabled) {
            local.window_elapsed = item.sample_override.elapsed;
            local.window_length = item.sample_override.window_length;
        }
        list.begin_item();
        record_gauge(list, layout, item.kind, local, item.style, item.route, item.altitude,
                     item.placement);
    }
}

} // namespace internal

GaugeFrame::GaugeFrame() = default;

GaugeFrame::~GaugeFrame() {
    finish();
}

RenderStatus GaugeFrame::prepare(GaugeLayerCache* cache, std::int32_t depth,
                                 const RenderRect& window, const RenderRect& layout,
                                 const GaugeSample& sample, const GaugeRenderItem* items,
                                 std::size_t count) noexcept {
    // finish runs first so a reused frame gives back its previous layer before leasing another.
    finish();
    failed_.store(false);
    rows_drawn_.store(0);
    depth_ = depth;
    window_ = window;
    // Validation comes after the reset, so prepared_ holds the error and draw then returns it
    // unchanged.
    if (rect_empty(layout) || (items == nullptr && count > 0)) {
        prepared_ = kRenderInvalidTarget;
        return prepared_;
    }
    try {
        // A frame without gauges is only cleared; a layer would not help it.
        if (cache != nullptr && count > 0 && !rect_empty(window) &&
            (depth == kPixelDepth8 || depth == kPixelDepthFloat)) {
            // A nullptr lease falls through to the direct path. cache_ is still set, but finish
            // uses it only while a layer is held.
            layer_ = cache->lease(window, layout, depth);
            cache_ = cache;
        }
        if (layer_ != nullptr) {
            layer_->size_buffers();
            // Recording goes into the list not drawn, so lists[drawn] still describes the pixels
            // for the diff.
            list_ = &layer_->lists[1 - layer_->drawn];
        } else {
            // Without a layer the frame keeps a list of its own, reused across prepares.
            if (own_list_ == nullptr) {
                own_list_ = std::make_unique<internal::DrawList>();
            }
            list_ = own_list_.get();
        }
        list_->clear();
        internal::record_items(*list_, layout, sample, items, count);
        if (layer_ != nullptr) {
            std::vector<RenderRect>& damage = layer_->damage;
            damage.clear();
            // An invalid layer has unknown pixels, so the whole window is damage. Otherwise
            // add_frame_damage compares the kept frame's steps with the new ones, and merge_rects
            // combines the result.
            if (!layer_->valid) {
                damage.push_back(window);
            } else {
                internal::add_frame_damage(layer_->lists[layer_->drawn], *list_, window, damage);
                internal::merge_rects(damage);
            }
        }
        prepared_ = kRenderOk;
    } catch (...) {
        // On an exception the layer goes back marked invalid, and every later draw returns
        // kRenderAborted.
        if (layer_ != nullptr) {
            cache_->give_back(layer_, false);
            layer_ = nullptr;
        }
        prepared_ = kRenderAborted;
    }
    return prepared_;
}

RenderStatus GaugeFrame::draw(const RenderTarget& target, RenderRect band, AbortCallback abort,
                              void* effect) noexcept {
    // Each draw after a failed prepare returns the same status without touching the target.
    if (prepared_ != kRenderOk) {
        return prepared_;
    }
    // The layer's bytes are copied row by row, so the target's depth must equal the prepared
    // depth. Setting failed_ stops the layer from being kept.
    if (!is_valid_render_target(target) || target.depth != depth_) {
        failed_.store(true);
        return kRenderInvalidTarget;
    }
    // The band is clipped to both the target and the prepared window; an empty result draws and
    // counts nothing.
    band = rect_intersect(rect_intersect(band, target.bounds), window_);
    if (rect_empty(band)) {
        return kRenderOk;
    }
    RenderStatus status = kRenderAborted;
    try {
        status = layer_ != nullptr ? draw_layered(target, band, abort, effect)
                                   : draw_direct(target, band, abort, effect);
    } catch (...) {
        status = kRenderAborted;
    }
    if (status == kRenderOk) {
        // On success the band's pixel count is added, so finish can tell whether the bands covered
        // the whole window.
        rows_drawn_.fetch_add(rect_area(band));
    } else {
        failed_.store(true);
    }
    return status;
}

RenderStatus GaugeFrame::draw_direct(const RenderTarget& target, const RenderRect& band,
                                     AbortCallback abort, void* effect) noexcept {
    // Without a layer, the band is cleared and every recorded step runs clipped to it.
    Canvas canvas(target, band, abort, effect);
    RenderRect cleared = band;
    if (!canvas.clear(cleared)) {
        return kRenderAborted;
    }
    return internal::execute(*list_, canvas);
}

RenderStatus GaugeFrame::draw_layered(const RenderTarget& target, const RenderRect& band,
                                      AbortCallback abort, void* effect) noexcept {
    GaugeLayerCache::Layer& layer = *layer_;
    // A target over the layer's own pixels, with the window as bounds and a row stride of exactly
    // one row, lets Canvas draw into the layer as into any other target.
    RenderTarget base;
    base.pixels = layer.pixels.data();
    base.row_stride = layer.row_bytes;
    base.bounds = window_;
    base.depth = depth_;
    // Redraw what changed into the layer: cleared, then every step over it.
    Canvas canvas(base, band, abort, effect);
    // Each damaged part inside the band is cleared and repainted with the full list clipped to it;
    // parts outside the band are not painted by this call.
    for (const RenderRect& changed : layer.damage) {
        const RenderRect part = rect_intersect(changed, band);
        if (rect_empty(part)) {
            continue;
        }
        canvas.set_clip(part);
        RenderRect cleared = part;
        if (!canvas.clear(cleared)) {
            return kRenderAborted;
        }
        if (const RenderStatus status = internal::execute(*list_, canvas); status != kRenderOk) {
            return status;
        }
        // Classifying right after painting keeps the chunk kinds in step with the new pixels.
        layer.classify(part);
    }
    // Only dirty rows inside the band are rebuilt, since only those rows are written below.
    for (std::int32_t y = band.y1; y < band.y2; ++y) {
        std::uint8_t& dirty = layer.dirty_rows[static_cast<std::size_t>(y - window_.y1)];
        if (dirty != 0) {
            layer.rebuild_runs(y);
            dirty = 0;
        }
    }
    // Then write the band out of the layer.
    Canvas out(target, band, abort, effect);
    // The out canvas serves only for its abort check, tested once per row.
    for (std::int32_t y = band.y1; y < band.y2; ++y) {
        if (out.should_abort()) {
            return kRenderAborted;
        }
        layer.write_row(target, band, y);
    }
    return kRenderOk;
}

void GaugeFrame::finish() noexcept {
    if (layer_ != nullptr) {
        // The layer is kept only when prepare succeeded, no draw failed and the drawn bands add up
        // to the window's area. drawn then flips to the list just executed. Otherwise the layer
        // goes back invalid and the next frame repaints it whole.
        const bool keep =
            prepared_ == kRenderOk && !failed_.load() && rows_drawn_.load() == rect_area(window_);
        if (keep) {
            layer_->drawn = 1 - layer_->drawn;
        }
        cache_->give_back(layer_, keep);
        layer_ = nullptr;
    }
    list_ = nullptr;
    // Resetting prepared_ makes a draw after finish return kRenderInvalidTarget.
    prepared_ = kRenderInvalidTarget;
}

} // namespace vtc
