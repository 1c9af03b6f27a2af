#include "render/frame/gauge_frame.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>

#include "render/frame/render.h"
#include "render/gauges/chart_gauges.h"
#include "render/gauges/info_gauges.h"
#include "render/gauges/text_gauge.h"
#include "render/records/gauge_kinds.h"
#include "render/steps/draw_util.h"
#include "render/steps/frame_damage.h"

namespace vtc {

namespace {

// Pixels per chunk of a layer row: each chunk is known to be empty, of one colour, or mixed.
constexpr std::int32_t kChunkPixels = 32;
// Largest layer side; larger windows draw without a layer. Chunk indices fit 16 bits.
constexpr std::int64_t kMaxLayerSide = 65536;
static_assert(kMaxLayerSide / kChunkPixels < 65536);

enum ChunkKind : std::uint8_t {
    kEmptyChunk = 0,
    kSolidChunk = 1,
    kMixedChunk = 2,
};

// Chunks [first, end) of a row, all of one kind (and for solid runs, of one colour).
struct Run {
    std::uint16_t first = 0;
    std::uint16_t end = 0;
    ChunkKind kind = kEmptyChunk;
};

// Rows ahead of the one being written whose runs and mixed pixels are fetched early.
constexpr std::int32_t kPrefetchRows = 3;
// What changed is drawn again into scratch memory in strips of about this many bytes, and at
// least this many rows.
constexpr std::int64_t kStripBytes = 1 << 20;
constexpr std::int32_t kStripRows = 16;

std::int64_t rect_area(const RenderRect& r) noexcept {
    return rect_empty(r) ? 0
                         : (static_cast<std::int64_t>(r.x2) - r.x1) *
                               (static_cast<std::int64_t>(r.y2) - r.y1);
}

std::int32_t depth_bytes(std::int32_t depth) noexcept {
    return depth == kPixelDepthFloat ? 16 : 4;
}

std::uint64_t chunks_per_row(std::int64_t width) noexcept {
    return static_cast<std::uint64_t>((width + kChunkPixels - 1) / kChunkPixels);
}

// Bytes a new layer over the window is expected to hold: its chunk tables, and mixed pixels for
// a quarter of the window (measured once it has drawn a frame). 0 when the window is too large
// for a layer.
std::uint64_t layer_bytes(const RenderRect& window, std::int32_t depth) noexcept {
    const std::int64_t w = static_cast<std::int64_t>(window.x2) - window.x1;
    const std::int64_t h = static_cast<std::int64_t>(window.y2) - window.y1;
    if (w <= 0 || h <= 0 || w > kMaxLayerSide || h > kMaxLayerSide) {
        return 0;
    }
    const auto rows = static_cast<std::uint64_t>(h);
    const auto bpp = static_cast<std::uint64_t>(depth_bytes(depth));
    return rows * static_cast<std::uint64_t>(w) * bpp / 4 +
           rows * chunks_per_row(w) * (1 + bpp + sizeof(Run)) +
           rows * (sizeof(std::uint32_t) + sizeof(std::vector<std::uint8_t>));
}

bool same_rect(const RenderRect& a, const RenderRect& b) noexcept {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Writes n copies of a pixel: 8-bit pixels through the C library's fill of 32-bit units where
// wchar_t is one; otherwise one block by hand, then ever larger copies of what is written.
void fill_pixels(std::uint8_t* out, const std::uint8_t* pixel, std::int64_t n,
                 std::int32_t bpp) noexcept {
    if constexpr (sizeof(wchar_t) == 4) {
        if (bpp == 4 && reinterpret_cast<std::uintptr_t>(out) % alignof(wchar_t) == 0) {
            wchar_t unit = 0;
            std::memcpy(&unit, pixel, 4);
            std::wmemset(reinterpret_cast<wchar_t*>(out), unit, static_cast<std::size_t>(n));
            return;
        }
    }
    const auto total = static_cast<std::size_t>(n * bpp);
    const auto first = static_cast<std::size_t>(std::min<std::int64_t>(n, 16) * bpp);
    for (std::size_t at = 0; at < first; at += static_cast<std::size_t>(bpp)) {
        std::memcpy(out + at, pixel, static_cast<std::size_t>(bpp));
    }
    for (std::size_t done = first; done < total;) {
        const std::size_t part = std::min(done, total - done);
        std::memcpy(out + done, out, part);
        done += part;
    }
}

// Whether every pixel of a chunk equals its first.
bool one_colour(const std::uint8_t* p, std::int64_t n, std::int32_t bpp) noexcept {
    std::uint64_t first[2] = {0, 0};
    std::memcpy(first, p, static_cast<std::size_t>(bpp));
    std::uint64_t differs = 0;
    if (bpp == 4) {
        const std::uint64_t pair = (first[0] & 0xFFFFFFFFull) | (first[0] << 32);
        std::int64_t i = 0;
        for (; i + 2 <= n; i += 2) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i * 4, 8);
            differs |= word ^ pair;
        }
        if (i < n) {
            std::uint32_t last = 0;
            std::memcpy(&last, p + i * 4, 4);
            differs |= last ^ static_cast<std::uint32_t>(first[0]);
        }
        return differs == 0;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint64_t words[2];
        std::memcpy(words, p + i * 16, 16);
        differs |= (words[0] ^ first[0]) | (words[1] ^ first[1]);
    }
    return differs == 0;
}

} // namespace

struct GaugeLayerCache::Layer {
    // What the layer is for; set under the cache's lock.
    RenderRect window;
    RenderRect layout;
    std::int32_t depth = kPixelDepth8;
    std::uint64_t reserved = 0; // bytes it may hold
    bool leased = false;
    bool valid = false; // the rows and lists[drawn] describe the same frame
    std::uint64_t last_use = 0;

    // Owned by the frame that leases it. Each row is a list of runs of chunks: empty, of one
    // colour (kept per chunk), or mixed, whose pixels the row keeps packed in order.
    RenderRect sized_for;
    std::int32_t sized_depth = -1;
    std::int32_t bpp = 4;
    std::int64_t chunks = 0;
    std::vector<std::uint8_t> kinds;   // per row, per chunk
    std::vector<std::uint8_t> colours; // per row, per chunk: a solid chunk's pixel
    std::vector<Run> runs;             // per row: up to `chunks` runs
    std::vector<std::uint32_t> run_counts;
    std::vector<std::vector<std::uint8_t>> mixed; // per row: its mixed chunks' pixels
    internal::DrawList lists[2];
    int drawn = 0;
    std::vector<RenderRect> damage;

    // What its buffers hold now.
    std::uint64_t measured_bytes() const noexcept {
        std::uint64_t bytes = kinds.capacity() + colours.capacity() +
                              runs.capacity() * sizeof(Run) +
                              run_counts.capacity() * sizeof(std::uint32_t) +
                              mixed.capacity() * sizeof(std::vector<std::uint8_t>);
        for (const std::vector<std::uint8_t>& row : mixed) {
            bytes += row.capacity();
        }
        return bytes;
    }

    // Sizes the buffers for its window; the rows are then unknown.
    void size_buffers() {
        if (same_rect(sized_for, window) && sized_depth == depth) {
            return;
        }
        const std::int64_t w = static_cast<std::int64_t>(window.x2) - window.x1;
        const std::int64_t h = static_cast<std::int64_t>(window.y2) - window.y1;
        bpp = depth_bytes(depth);
        chunks = static_cast<std::int64_t>(chunks_per_row(w));
        kinds.assign(static_cast<std::size_t>(chunks * h), kEmptyChunk);
        colours.assign(static_cast<std::size_t>(chunks * h * bpp), 0);
        runs.resize(static_cast<std::size_t>(chunks * h));
        run_counts.assign(static_cast<std::size_t>(h), 0);
        mixed.resize(static_cast<std::size_t>(h));
        for (std::vector<std::uint8_t>& row : mixed) {
            row.clear();
        }
        sized_for = window;
        sized_depth = depth;
        valid = false;
    }

    const std::uint8_t* colour(std::int64_t r, std::int64_t c) const noexcept {
        return colours.data() + (r * chunks + c) * bpp;
    }

    bool joins(std::int64_t r, const Run& left, const Run& right) const noexcept {
        if (left.kind != right.kind) {
            return false;
        }
        if (left.kind != kSolidChunk) {
            return true;
        }
        return std::memcmp(colour(r, left.first), colour(r, right.first),
                           static_cast<std::size_t>(bpp)) == 0;
    }

    // Canvas column of a chunk's first pixel, and of the pixel after chunk `end - 1`.
    std::int64_t chunk_x(std::int64_t c) const noexcept {
        return std::min<std::int64_t>(window.x1 + c * kChunkPixels, window.x2);
    }
    std::int64_t chunk_bytes(std::int64_t first, std::int64_t end) const noexcept {
        return (chunk_x(end) - chunk_x(first)) * bpp;
    }

    // The part of the window a damaged rectangle changes, widened to whole chunks.
    RenderRect whole_chunks(const RenderRect& rect) const noexcept {
        const std::int64_t c1 = (static_cast<std::int64_t>(rect.x1) - window.x1) / kChunkPixels;
        const std::int64_t c2 =
            (static_cast<std::int64_t>(rect.x2) - window.x1 + kChunkPixels - 1) / kChunkPixels;
        return {static_cast<std::int32_t>(chunk_x(c1)), rect.y1,
                static_cast<std::int32_t>(chunk_x(c2)), rect.y2};
    }

    // Row r, whose chunks [c1, c2) were drawn again into `drawn_pixels` (the first chunk's
    // first pixel onwards): the chunks sorted into empty, solid and mixed, the runs over them
    // rebuilt, and the packed pixels of the mixed ones among them replaced.
    void update_row(std::int64_t r, std::int64_t c1, std::int64_t c2,
                    const std::uint8_t* drawn_pixels) {
        thread_local std::vector<Run> spliced;
        if (spliced.size() < static_cast<std::size_t>(chunks)) {
            spliced.resize(static_cast<std::size_t>(chunks));
        }
        // The packed row holds the mixed chunks in order: those left of c1, those in [c1, c2),
        // then those right of c2.
        const Run* row_runs = runs.data() + r * chunks;
        std::int64_t left = 0;
        std::int64_t old_middle = 0;
        for (std::uint32_t i = 0; i < run_counts[static_cast<std::size_t>(r)]; ++i) {
            const Run& run = row_runs[i];
            if (run.kind != kMixedChunk) {
                continue;
            }
            if (run.first < c1) {
                left += chunk_bytes(run.first, std::min<std::int64_t>(run.end, c1));
            }
            const std::int64_t a = std::max<std::int64_t>(run.first, c1);
            const std::int64_t b = std::min<std::int64_t>(run.end, c2);
            if (a < b) {
                old_middle += chunk_bytes(a, b);
            }
        }
        std::uint8_t* kind = kinds.data() + r * chunks;
        std::int64_t new_middle = 0;
        for (std::int64_t c = c1; c < c2; ++c) {
            const std::uint8_t* p = drawn_pixels + chunk_bytes(c1, c);
            const std::int64_t n = chunk_bytes(c, c + 1) / bpp;
            if (one_colour(p, n, bpp)) {
                static constexpr std::uint8_t kZero[16] = {};
                const bool empty = std::memcmp(p, kZero, static_cast<std::size_t>(bpp)) == 0;
                kind[c] = empty ? kEmptyChunk : kSolidChunk;
                std::memcpy(colours.data() + (r * chunks + c) * bpp, p,
                            static_cast<std::size_t>(bpp));
            } else {
                kind[c] = kMixedChunk;
                new_middle += n * bpp;
            }
        }
        std::vector<std::uint8_t>& packed = mixed[static_cast<std::size_t>(r)];
        const auto size = static_cast<std::int64_t>(packed.size());
        const std::int64_t right = size - left - old_middle;
        if (new_middle > old_middle) {
            packed.resize(static_cast<std::size_t>(size + new_middle - old_middle));
        }
        if (right > 0 && new_middle != old_middle) {
            std::memmove(packed.data() + left + new_middle, packed.data() + left + old_middle,
                         static_cast<std::size_t>(right));
        }
        if (new_middle < old_middle) {
            packed.resize(static_cast<std::size_t>(size + new_middle - old_middle));
        }
        std::uint8_t* to = packed.data() + left;
        for (std::int64_t c = c1; c < c2; ++c) {
            if (kind[c] == kMixedChunk) {
                const std::int64_t bytes = chunk_bytes(c, c + 1);
                std::memcpy(to, drawn_pixels + chunk_bytes(c1, c), static_cast<std::size_t>(bytes));
                to += bytes;
            }
        }
        splice(r, c1, c2, spliced);
    }

    // Writes row r's chunks [c1, c2) as the layer holds them into `out`, the first chunk's first
    // pixel onwards.
    void read_row(std::int64_t r, std::int64_t c1, std::int64_t c2,
                  std::uint8_t* out) const noexcept {
        const Run* row_runs = runs.data() + r * chunks;
        const std::uint8_t* packed = mixed[static_cast<std::size_t>(r)].data();
        const std::uint32_t count = run_counts[static_cast<std::size_t>(r)];
        for (std::uint32_t i = 0; i < count && row_runs[i].first < c2; ++i) {
            const Run& run = row_runs[i];
            const std::int64_t a = std::max<std::int64_t>(run.first, c1);
            const std::int64_t b = std::min<std::int64_t>(run.end, c2);
            if (a < b) {
                std::uint8_t* to = out + chunk_bytes(c1, a);
                const std::int64_t bytes = chunk_bytes(a, b);
                if (run.kind == kEmptyChunk) {
                    std::memset(to, 0, static_cast<std::size_t>(bytes));
                } else if (run.kind == kSolidChunk) {
                    fill_pixels(to, colour(r, run.first), bytes / bpp, bpp);
                } else {
                    std::memcpy(to, packed + chunk_bytes(run.first, a),
                                static_cast<std::size_t>(bytes));
                }
            }
            if (run.kind == kMixedChunk) {
                packed += chunk_bytes(run.first, run.end);
            }
        }
    }

    // Replaces the runs of row r over chunks [c1, c2) (widened to whole runs) with runs built
    // from the chunks again, joined with their neighbours where they match.
    void splice(std::int64_t r, std::int64_t c1, std::int64_t c2,
                std::vector<Run>& spliced) noexcept {
        Run* row_runs = runs.data() + r * chunks;
        auto& count = run_counts[static_cast<std::size_t>(r)];
        std::int64_t first = 0; // first run replaced
        std::int64_t last = 0;  // one past the last run replaced
        if (count != 0) {
            while (first < count && row_runs[first].end <= c1) {
                ++first;
            }
            last = first;
            while (last < count && row_runs[last].first < c2) {
                ++last;
            }
            c1 = row_runs[first].first;
            c2 = row_runs[last - 1].end;
        }
        const std::uint8_t* kind = kinds.data() + r * chunks;
        std::int64_t n = 0;
        for (std::int64_t c = c1; c < c2; ++c) {
            const Run next{static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(c + 1),
                           static_cast<ChunkKind>(kind[c])};
            if (n > 0 && joins(r, spliced[static_cast<std::size_t>(n - 1)], next)) {
                spliced[static_cast<std::size_t>(n - 1)].end = next.end;
            } else {
                spliced[static_cast<std::size_t>(n++)] = next;
            }
        }
        if (first > 0 && joins(r, row_runs[first - 1], spliced[0])) {
            spliced[0].first = row_runs[first - 1].first;
            --first;
        }
        if (last < count && joins(r, spliced[static_cast<std::size_t>(n - 1)], row_runs[last])) {
            spliced[static_cast<std::size_t>(n - 1)].end = row_runs[last].end;
            ++last;
        }
        const std::int64_t tail = count - last;
        if (tail > 0) {
            std::memmove(row_runs + first + n, row_runs + last,
                         static_cast<std::size_t>(tail) * sizeof(Run));
        }
        std::memcpy(row_runs + first, spliced.data(), static_cast<std::size_t>(n) * sizeof(Run));
        count = static_cast<std::uint32_t>(first + n + tail);
    }

    // Asks the memory for a row's runs before they are written out (its packed pixels are read
    // in order, which the processor foresees by itself).
    void prefetch_row(std::int32_t y) const noexcept {
        const std::int64_t r = static_cast<std::int64_t>(y) - window.y1;
        __builtin_prefetch(runs.data() + r * chunks);
    }

    // Writes the row's part of the band into the target: cleared in one go (one long store
    // costs less than many short ones), then the runs that are not empty written over it while
    // it is still in the cache.
    void write_row(const RenderTarget& target, const RenderRect& band, std::int32_t y) noexcept {
        const std::int64_t r = static_cast<std::int64_t>(y) - window.y1;
        const Run* row_runs = runs.data() + r * chunks;
        const std::uint8_t* packed = mixed[static_cast<std::size_t>(r)].data();
        std::uint8_t* out = static_cast<std::uint8_t*>(target.pixels) +
                            (static_cast<std::int64_t>(y) - target.bounds.y1) * target.row_stride;
        const std::int32_t ahead = target.row_stride < 0 ? y - kPrefetchRows : y + kPrefetchRows;
        if (ahead >= band.y1 && ahead < band.y2) {
            prefetch_row(ahead);
        }
        std::memset(out + (static_cast<std::int64_t>(band.x1) - target.bounds.x1) * bpp, 0,
                    static_cast<std::size_t>((static_cast<std::int64_t>(band.x2) - band.x1) * bpp));
        // Columns below relative to the window's left edge.
        const std::int64_t width = static_cast<std::int64_t>(window.x2) - window.x1;
        const std::int64_t from = static_cast<std::int64_t>(band.x1) - window.x1;
        const std::int64_t to_column = static_cast<std::int64_t>(band.x2) - window.x1;
        const bool whole = from <= 0 && to_column >= width;
        const std::int64_t origin = static_cast<std::int64_t>(window.x1) - target.bounds.x1;
        const std::uint32_t count = run_counts[static_cast<std::size_t>(r)];
        if (whole) {
            // The usual band, the window's full width: every run whole, no clipping.
            const std::int64_t row_bytes = width * bpp;
            const std::int64_t chunk = static_cast<std::int64_t>(kChunkPixels) * bpp;
            std::uint8_t* row_out = out + origin * bpp;
            for (std::uint32_t i = 0; i < count; ++i) {
                const Run run = row_runs[i];
                if (run.kind == kEmptyChunk) {
                    continue;
                }
                const std::int64_t at = run.first * chunk;
                const std::int64_t bytes = std::min<std::int64_t>(run.end * chunk, row_bytes) - at;
                if (run.kind == kSolidChunk) {
                    fill_pixels(row_out + at, colour(r, run.first), bytes / bpp, bpp);
                } else {
                    std::memcpy(row_out + at, packed, static_cast<std::size_t>(bytes));
                    packed += bytes;
                }
            }
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const Run& run = row_runs[i];
            if (run.kind == kEmptyChunk) {
                continue;
            }
            const std::int64_t run_x1 = static_cast<std::int64_t>(run.first) * kChunkPixels;
            const std::int64_t run_x2 =
                std::min<std::int64_t>(static_cast<std::int64_t>(run.end) * kChunkPixels, width);
            std::int64_t x1 = run_x1;
            std::int64_t x2 = run_x2;
            if (!whole) {
                x1 = std::max(x1, from);
                x2 = std::min(x2, to_column);
            }
            if (x1 < x2) {
                std::uint8_t* at = out + (origin + x1) * bpp;
                if (run.kind == kSolidChunk) {
                    fill_pixels(at, colour(r, run.first), x2 - x1, bpp);
                } else {
                    std::memcpy(at, packed + (x1 - run_x1) * bpp,
                                static_cast<std::size_t>((x2 - x1) * bpp));
                }
            }
            if (run.kind == kMixedChunk) {
                packed += (run_x2 - run_x1) * bpp;
            }
        }
    }
};

GaugeLayerCache::GaugeLayerCache(std::size_t max_layers, std::uint64_t max_bytes)
    : max_layers_(max_layers), max_bytes_(max_bytes) {}

GaugeLayerCache::~GaugeLayerCache() = default;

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
    const std::uint64_t need = layer_bytes(window, depth);
    if (need == 0 || need > max_bytes_ || max_layers_ == 0) {
        return nullptr;
    }
    try {
        std::lock_guard lock(mutex_);
        Layer* chosen = nullptr;
        for (const auto& layer : layers_) {
            if (!layer->leased && same_rect(layer->window, window) &&
                same_rect(layer->layout, layout) && layer->depth == depth &&
                (chosen == nullptr || layer->last_use > chosen->last_use)) {
                chosen = layer.get();
            }
        }
        if (chosen == nullptr) {
            // A key asked for the first time draws without a layer.
            bool asked = false;
            for (const Key& key : asked_) {
                asked = asked || (key.depth == depth && same_rect(key.window, window) &&
                                  same_rect(key.layout, layout));
            }
            if (!asked) {
                asked_[next_asked_] = Key{window, layout, depth};
                next_asked_ = (next_asked_ + 1) % asked_.size();
                return nullptr;
            }
            // Make room: drop the least recently used free layers until the new one fits.
            const auto total = [this] {
                std::uint64_t sum = 0;
                for (const auto& layer : layers_) {
                    sum += layer->reserved;
                }
                return sum;
            };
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
            chosen = layers_.emplace_back(std::make_unique<Layer>()).get();
            chosen->window = window;
            chosen->layout = layout;
            chosen->depth = depth;
            chosen->reserved = need;
        }
        chosen->leased = true;
        chosen->last_use = ++tick_;
        return chosen;
    } catch (...) {
        return nullptr;
    }
}

void GaugeLayerCache::give_back(Layer* layer, bool keep) noexcept {
    const std::uint64_t bytes = layer->measured_bytes();
    std::lock_guard lock(mutex_);
    layer->reserved = std::max(layer->reserved, bytes);
    layer->valid = keep;
    layer->leased = false;
}

namespace internal {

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

RenderRect gauge_drawn_box(const RenderRect& layout, const GaugeSample& sample,
                           const GaugeRenderItem& item) {
    internal::DrawList list;
    internal::record_items(list, layout, sample, &item, 1);
    RenderRect box;
    for (std::size_t i = 0; i < list.op_count(); ++i) {
        box = rect_union(box, list.ink_box(list.op(i)));
    }
    return box;
}

GaugeFrame::GaugeFrame() = default;

GaugeFrame::~GaugeFrame() {
    finish();
}

RenderStatus GaugeFrame::prepare(GaugeLayerCache* cache, std::int32_t depth,
                                 const RenderRect& window, const RenderRect& layout,
                                 const GaugeSample& sample, const GaugeRenderItem* items,
                                 std::size_t count) noexcept {
    finish();
    failed_.store(false);
    pixels_drawn_.store(0);
    depth_ = depth;
    window_ = window;
    if (rect_empty(layout) || (items == nullptr && count > 0)) {
        prepared_ = kRenderInvalidTarget;
        return prepared_;
    }
    try {
        // A frame without gauges is only cleared; a layer would not help it.
        if (cache != nullptr && count > 0 && !rect_empty(window) &&
            (depth == kPixelDepth8 || depth == kPixelDepthFloat)) {
            layer_ = cache->lease(window, layout, depth);
            cache_ = cache;
        }
        if (layer_ != nullptr) {
            layer_->size_buffers();
            list_ = &layer_->lists[1 - layer_->drawn];
        } else {
            if (own_list_ == nullptr) {
                own_list_ = std::make_unique<internal::DrawList>();
            }
            list_ = own_list_.get();
        }
        list_->clear();
        list_->reuse_from(layer_ != nullptr && layer_->valid ? &layer_->lists[layer_->drawn]
                                                             : nullptr);
        internal::record_items(*list_, layout, sample, items, count);
        list_->reuse_from(nullptr);
        if (layer_ != nullptr) {
            std::vector<RenderRect>& damage = layer_->damage;
            damage.clear();
            if (!layer_->valid) {
                damage.push_back(window);
            } else {
                internal::add_frame_damage(layer_->lists[layer_->drawn], *list_, window, damage);
                internal::merge_rects(damage);
            }
        }
        prepared_ = kRenderOk;
    } catch (...) {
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
    if (prepared_ != kRenderOk) {
        return prepared_;
    }
    if (!is_valid_render_target(target) || target.depth != depth_) {
        failed_.store(true);
        return kRenderInvalidTarget;
    }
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
        pixels_drawn_.fetch_add(rect_area(band));
    } else {
        failed_.store(true);
    }
    return status;
}

RenderStatus GaugeFrame::draw_direct(const RenderTarget& target, const RenderRect& band,
                                     AbortCallback abort, void* effect) noexcept {
    // The gauges' own box is drawn into scratch memory, where stopping halfway harms nothing;
    // the target is written only once it is drawn, and the rest of the band is only cleared.
    const RenderRect box = rect_intersect(list_->extent(), band);
    const std::int64_t bpp = depth_bytes(depth_);
    const std::int64_t box_row = (static_cast<std::int64_t>(box.x2) - box.x1) * bpp;
    ScratchBuffer scratch;
    if (!rect_empty(box)) {
        scratch = acquire_scratch(
            static_cast<std::uint64_t>(box_row * (static_cast<std::int64_t>(box.y2) - box.y1)));
        if (!scratch.ok) {
            release_scratch(scratch);
            return kRenderMaskMemory;
        }
        RenderTarget drawn;
        drawn.pixels = scratch.data;
        drawn.row_stride = box_row;
        drawn.bounds = box;
        drawn.depth = depth_;
        Canvas canvas(drawn, box, abort, effect);
        const RenderStatus status = internal::execute(*list_, canvas);
        if (status != kRenderOk) {
            release_scratch(scratch);
            return status;
        }
    }
    Canvas out(target, band, abort, effect);
    if (out.should_abort()) {
        release_scratch(scratch);
        return kRenderAborted;
    }
    const std::int64_t left = (static_cast<std::int64_t>(box.x1) - band.x1) * bpp;
    const std::int64_t right = (static_cast<std::int64_t>(band.x2) - box.x2) * bpp;
    const std::int64_t band_row = (static_cast<std::int64_t>(band.x2) - band.x1) * bpp;
    for (std::int32_t y = band.y1; y < band.y2; ++y) {
        std::uint8_t* row = static_cast<std::uint8_t*>(target.pixels) +
                            (static_cast<std::int64_t>(y) - target.bounds.y1) * target.row_stride +
                            (static_cast<std::int64_t>(band.x1) - target.bounds.x1) * bpp;
        if (rect_empty(box) || y < box.y1 || y >= box.y2) {
            std::memset(row, 0, static_cast<std::size_t>(band_row));
            continue;
        }
        std::memset(row, 0, static_cast<std::size_t>(left));
        std::memcpy(row + left, scratch.data + (static_cast<std::int64_t>(y) - box.y1) * box_row,
                    static_cast<std::size_t>(box_row));
        std::memset(row + left + box_row, 0, static_cast<std::size_t>(right));
    }
    release_scratch(scratch);
    return kRenderOk;
}

RenderStatus GaugeFrame::draw_layered(const RenderTarget& target, const RenderRect& band,
                                      AbortCallback abort, void* effect) noexcept {
    GaugeLayerCache::Layer& layer = *layer_;
    // Draw what changed again, whole chunks at a time, a strip of rows after another into
    // scratch memory, and bring the layer's rows up to date from it.
    for (const RenderRect& changed : layer.damage) {
        const RenderRect inside = rect_intersect(changed, band);
        if (rect_empty(inside)) {
            continue;
        }
        const RenderRect part = layer.whole_chunks(inside);
        const std::int64_t width = static_cast<std::int64_t>(part.x2) - part.x1;
        const std::int64_t c1 = (static_cast<std::int64_t>(part.x1) - window_.x1) / kChunkPixels;
        const std::int64_t c2 =
            (static_cast<std::int64_t>(part.x2) - window_.x1 + kChunkPixels - 1) / kChunkPixels;
        // As many rows at a time as fit the strip's bytes, and never very few.
        const auto rows = static_cast<std::int32_t>(
            std::max<std::int64_t>(kStripRows, kStripBytes / (width * layer.bpp)));
        for (std::int32_t top = part.y1; top < part.y2; top += rows) {
            const RenderRect strip{part.x1, top, part.x2,
                                   static_cast<std::int32_t>(std::min<std::int64_t>(
                                       part.y2, static_cast<std::int64_t>(top) + rows))};
            ScratchBuffer scratch = acquire_scratch(static_cast<std::uint64_t>(
                width * layer.bpp * (static_cast<std::int64_t>(strip.y2) - strip.y1)));
            if (!scratch.ok) {
                release_scratch(scratch);
                return kRenderMaskMemory;
            }
            RenderTarget drawn;
            drawn.pixels = scratch.data;
            drawn.row_stride = width * layer.bpp;
            drawn.bounds = strip;
            drawn.depth = depth_;
            // Only the damage itself is drawn again; the rest of its chunks is read back from
            // the layer, which holds it already.
            const RenderRect clip{inside.x1, strip.y1, inside.x2, strip.y2};
            const bool partial = clip.x1 != strip.x1 || clip.x2 != strip.x2;
            if (partial) {
                for (std::int32_t y = strip.y1; y < strip.y2; ++y) {
                    layer.read_row(static_cast<std::int64_t>(y) - window_.y1, c1, c2,
                                   scratch.data + (y - strip.y1) * drawn.row_stride);
                }
            }
            Canvas canvas(drawn, clip, abort, effect);
            RenderRect cleared = clip;
            const RenderStatus status = !partial || canvas.clear(cleared)
                                            ? internal::execute(*list_, canvas)
                                            : kRenderAborted;
            if (status == kRenderOk) {
                for (std::int32_t y = strip.y1; y < strip.y2; ++y) {
                    layer.update_row(static_cast<std::int64_t>(y) - window_.y1, c1, c2,
                                     scratch.data + (y - strip.y1) * drawn.row_stride);
                }
            }
            release_scratch(scratch);
            if (status != kRenderOk) {
                return status;
            }
        }
    }
    // Everything that can stop is done: the band is written out of the layer whole, rows in the
    // order they lie in memory, or not at all.
    Canvas out(target, band, abort, effect);
    if (out.should_abort()) {
        return kRenderAborted;
    }
    const bool upward = target.row_stride < 0;
    for (std::int32_t i = band.y1; i < band.y2; ++i) {
        layer.write_row(target, band, upward ? band.y2 - 1 - (i - band.y1) : i);
    }
    return kRenderOk;
}

void GaugeFrame::finish() noexcept {
    if (layer_ != nullptr) {
        const bool keep =
            prepared_ == kRenderOk && !failed_.load() && pixels_drawn_.load() == rect_area(window_);
        if (keep) {
            layer_->drawn = 1 - layer_->drawn;
        }
        cache_->give_back(layer_, keep);
        layer_ = nullptr;
    }
    list_ = nullptr;
    prepared_ = kRenderInvalidTarget;
}

} // namespace vtc
