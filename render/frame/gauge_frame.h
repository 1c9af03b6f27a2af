#pragma once

// Frames of gauges that are laid out once and drawn in bands, and the layers that keep a drawn
// frame so that the next frame of the same layout, size and depth redraws only what changed.
//
// A layer holds the last frame drawn through it and the drawing steps that made it. The next
// frame compares its steps with those: panels, labels, grids, routes and profiles that stay put
// are not drawn again; values, markers, progress and the newly travelled part of a track are
// redrawn, each over the area it covers in either frame, with everything under and over it, so
// the pixels are exactly those of drawing the whole frame. The frame is then written out from
// the layer, run by run: empty runs are cleared, runs of one colour filled, the rest copied.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "render/canvas/canvas.h"
#include "render/records/gauge_records.h"
#include "render/steps/draw_list.h"

namespace vtc {

// The layers of one owner (an effect instance). Thread-safe: each frame takes a layer for
// itself and gives it back when it ends; a frame that finds none free draws without one. A
// layer is made for a window, layout and depth only once a frame has asked for them before,
// so that tiles that never come back are drawn straight away.
class GaugeLayerCache {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 512ull << 20;

    explicit GaugeLayerCache(std::size_t max_layers = 2,
                             std::uint64_t max_bytes = kDefaultMaxBytes);
    ~GaugeLayerCache();
    GaugeLayerCache(const GaugeLayerCache&) = delete;
    GaugeLayerCache& operator=(const GaugeLayerCache&) = delete;

    // Frees the layers no frame is using.
    void clear() noexcept;
    std::size_t layer_count() const;
    std::uint64_t bytes() const;

    struct Layer;

private:
    friend class GaugeFrame;
    // A layer for the key, or null when none is free or the memory limit forbids one.
    Layer* lease(const RenderRect& window, const RenderRect& layout, std::int32_t depth) noexcept;
    // keep: the layer holds the frame its last drawing steps describe.
    void give_back(Layer* layer, bool keep) noexcept;

    struct Key {
        RenderRect window;
        RenderRect layout;
        std::int32_t depth = -1;
    };

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Layer>> layers_;
    std::array<Key, 8> asked_{}; // the latest keys asked for without a layer
    std::size_t next_asked_ = 0;
    std::size_t max_layers_;
    std::uint64_t max_bytes_;
    std::uint64_t tick_ = 0;
};

// One frame: prepare() lays every gauge out once, then draw() writes bands of it. Bands whose
// rows do not overlap may be drawn at once on different threads.
class GaugeFrame {
public:
    GaugeFrame();
    ~GaugeFrame();
    GaugeFrame(const GaugeFrame&) = delete;
    GaugeFrame& operator=(const GaugeFrame&) = delete;

    // window: the part of the layout this frame covers, in the targets' coordinates; every band
    // is drawn inside it. cache may be null. Status 2 for an empty layout or a null item list
    // with items; 1 when laying out failed.
    RenderStatus prepare(GaugeLayerCache* cache, std::int32_t depth, const RenderRect& window,
                         const RenderRect& layout, const GaugeSample& sample,
                         const GaugeRenderItem* items, std::size_t count) noexcept;

    // Writes the part of the band inside the window into the target, every pixel of it, like
    // render_gauges over that band, or nothing: whatever stops the drawing (the abort callback,
    // a failure) leaves the target as it was. The target's depth must be the frame's.
    RenderStatus draw(const RenderTarget& target, RenderRect band, AbortCallback abort,
                      void* effect) noexcept;

    // Ends the frame (the destructor does it too): a layer whose every row was drawn keeps it.
    void finish() noexcept;

    // Whether prepare() found a layer.
    bool layered() const noexcept { return layer_ != nullptr; }

private:
    RenderStatus draw_direct(const RenderTarget& target, const RenderRect& band,
                             AbortCallback abort, void* effect) noexcept;
    RenderStatus draw_layered(const RenderTarget& target, const RenderRect& band,
                              AbortCallback abort, void* effect) noexcept;

    GaugeLayerCache* cache_ = nullptr;
    GaugeLayerCache::Layer* layer_ = nullptr;
    std::unique_ptr<internal::DrawList> own_list_;
    internal::DrawList* list_ = nullptr;
    RenderRect window_;
    std::int32_t depth_ = kPixelDepth8;
    RenderStatus prepared_ = kRenderInvalidTarget;
    std::atomic<bool> failed_{false};
    std::atomic<std::int64_t> pixels_drawn_{0};
};

// The box of every pixel that drawing the item over the layout can ink, as a frame lays it out:
// panel, texts and marks, and of a route or profile the track itself. Empty when it draws
// nothing.
RenderRect gauge_drawn_box(const RenderRect& layout, const GaugeSample& sample,
                           const GaugeRenderItem& item);

namespace internal {

// Records one gauge's drawing steps.
void record_gauge(DrawList& list, const RenderRect& layout, std::int32_t kind,
                  const GaugeSample& sample, const GaugeStyle& style, const RouteView& route,
                  const AltitudeView& altitude, const GaugePlacement& placement);

// Records the list's items, each with its own sample override, one item after another.
void record_items(DrawList& list, const RenderRect& layout, const GaugeSample& sample,
                  const GaugeRenderItem* items, std::size_t count);

} // namespace internal

} // namespace vtc
