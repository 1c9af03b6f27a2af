/*
 * Validates a pixel target, clips the requested window to its bounds, clears it, and then draws
 * one gauge, a list of gauge items or a notice panel. Each noexcept entry point packs its
 * arguments into a local Call struct and runs a capture-less lambda through guarded, so any
 * exception becomes kRenderAborted. prologue does the shared validation, clipping and clearing,
 * and builds the Canvas that the lambda draws on. Steps are recorded into a per-thread DrawList
 * and then executed. The cached overload instead hands the work to a GaugeFrame, which may reuse a
 * layer.
 */
#include "render/frame/render.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "render/canvas/text.h"
#include "render/frame/gauge_frame.h"
#include "render/steps/draw_list.h"
#include "render/steps/draw_util.h"

namespace vtc {

namespace {

using internal::lr;
using internal::sat32;

// Clips the window and clears it; a status when the call ends here.
std::optional<RenderStatus> prologue(const RenderTarget& target, RenderRect& window,
                                     const RenderRect* layout, std::optional<Canvas>& canvas,
                                     AbortCallback abort, void* effect) {
    if (!is_valid_render_target(target)) {
        return kRenderInvalidTarget;
    }
    if (layout != nullptr && rect_empty(*layout)) {
        return kRenderInvalidTarget;
    }
    // Clipping comes after validation because an invalid target's bounds mean nothing. A window
    // wholly outside the target is a successful empty draw, reported before any Canvas exists.
    window = rect_intersect(window, target.bounds);
    if (rect_empty(window)) {
        return kRenderOk;
    }
    // The Canvas is built in the caller's optional so it outlives this call; callers use it only
    // when nullopt comes back.
    canvas.emplace(target, window, abort, effect);
    RenderRect cleared = window;
    // A failed clear is reported as kRenderAborted, so nothing is drawn over a partly cleared
    // tile.
    if (!canvas->clear(cleared)) {
        return kRenderAborted;
    }
    return std::nullopt;
}

// The steps of the calling thread's last frame drawn without a layer; kept so that their buffers
// are reused.
internal::DrawList& thread_list() {
    // thread_local gives each host thread its own list, so concurrent tiles never share steps, and
    // the list's storage survives between calls. Every user clears it before recording.
    thread_local internal::DrawList list;
    return list;
}

// Takes a plain function pointer and an opaque context so every entry point can go through one try
// block. The callers are noexcept, and an exception leaving them would end the program.
RenderStatus guarded(RenderStatus (*body)(const void*), const void* context) noexcept {
    try {
        return body(context);
    } catch (...) {
        // Drawing allocates only text; a failure there drops the tile like an abort.
        return kRenderAborted;
    }
}

} // namespace

// A target is usable only with pixels, a non-empty box, a known depth, zeroed reserved fields and
// a stride that holds a full row.
bool is_valid_render_target(const RenderTarget& target) noexcept {
    if (target.pixels == nullptr || target.bounds.x1 >= target.bounds.x2 ||
        target.bounds.y1 >= target.bounds.y2) {
        return false;
    }
    if (target.depth != kPixelDepth8 && target.depth != kPixelDepthFloat) {
        return false;
    }
    if (target.reserved[0] != 0 || target.reserved[1] != 0) {
        return false;
    }
    // The most negative stride is refused because its absolute value, taken below, cannot be
    // represented.
    if (target.row_stride == std::numeric_limits<std::int64_t>::min()) {
        return false;
    }
    // Example: bounds from x1 = 0 to x2 = 100 need rows of 400 bytes at 8-bit depth or 1600 as
    // floats, so at 8 bits a stride of 400 or -400 passes and 399 fails. A negative stride is
    // allowed and only its size is checked.
    const std::int64_t bytes_per_pixel = target.depth == kPixelDepth8 ? 4 : 16;
    const std::int64_t row_bytes =
        bytes_per_pixel * (static_cast<std::int64_t>(target.bounds.x2) - target.bounds.x1);
    const std::int64_t stride = target.row_stride < 0 ? -target.row_stride : target.row_stride;
    return stride >= row_bytes;
}

// Reuses the thread's list: it is cleared first so the last frame's steps are not executed again,
// then one gauge is recorded and executed on the caller's canvas, which is already clipped and
// cleared.
RenderStatus draw_gauge(Canvas& canvas, const RenderRect& layout, std::int32_t kind,
                        const GaugeSample& sample, const GaugeStyle& style, const RouteView& route,
                        const AltitudeView& altitude, const GaugePlacement& placement) {
    internal::DrawList& list = thread_list();
    list.clear();
    internal::record_gauge(list, layout, kind, sample, style, route, altitude, placement);
    return internal::execute(list, canvas);
}

RenderStatus render_gauges(const RenderTarget& target, RenderRect window, const RenderRect& layout,
                           const GaugeSample& sample, const GaugeRenderItem* items,
                           std::size_t count, AbortCallback abort, void* effect) noexcept {
    // The arguments reach the lambda through this struct because guarded takes a function pointer,
    // which a capturing lambda could not convert to.
    struct Call {
        const RenderTarget& target;
        RenderRect window;
        const RenderRect& layout;
        const GaugeSample& sample;
        const GaugeRenderItem* items;
        std::size_t count;
        AbortCallback abort;
        void* effect;
    } call{target, window, layout, sample, items, count, abort, effect};
    return guarded(
        [](const void* context) -> RenderStatus {
            const Call& c = *static_cast<const Call*>(context);
            // Only the null-items case is tested here. An invalid target or empty layout falls
            // through to prologue, which returns the same kRenderInvalidTarget. Null items with a
            // count of 0 are accepted.
            if (is_valid_render_target(c.target) && !rect_empty(c.layout) && c.items == nullptr &&
                c.count > 0) {
                return kRenderInvalidTarget;
            }
            RenderRect clipped = c.window;
            std::optional<Canvas> canvas;
            if (const auto status =
                    prologue(c.target, clipped, &c.layout, canvas, c.abort, c.effect)) {
                return *status;
            }
            internal::DrawList& list = thread_list();
            list.clear();
            // The items are recorded in order into one list, so execute draws later items over
            // earlier ones.
            internal::record_items(list, c.layout, c.sample, c.items, c.count);
            return internal::execute(list, *canvas);
        },
        &call);
}

RenderStatus render_gauges(const RenderTarget& target, RenderRect window, const RenderRect& layout,
                           const GaugeSample& sample, const GaugeRenderItem* items,
                           std::size_t count, AbortCallback abort, void* effect,
                           GaugeLayerCache* cache) noexcept {
    // Without a cache this is exactly the uncached path.
    if (cache == nullptr) {
        return render_gauges(target, window, layout, sample, items, count, abort, effect);
    }
    // The checks are made here as well so an invalid call returns before any layer is leased.
    if (!is_valid_render_target(target) || rect_empty(layout) || (items == nullptr && count > 0)) {
        return kRenderInvalidTarget;
    }
    window = rect_intersect(window, target.bounds);
    if (rect_empty(window)) {
        return kRenderOk;
    }
    // The frame's destructor calls finish, which hands any leased layer back to the cache when
    // this function returns.
    GaugeFrame frame;
    if (frame.prepare(cache, target.depth, window, layout, sample, items, count) != kRenderOk) {
        // Laying out failed: the tile is cleared and dropped like an aborted one.
        Canvas canvas(target, window, abort, effect);
        RenderRect cleared = window;
        canvas.clear(cleared);
        return kRenderAborted;
    }
    // The band passed is the whole clipped window, so one draw covers every pixel the frame was
    // prepared for, and finish can keep the layer.
    return frame.draw(target, window, abort, effect);
}

RenderStatus render_gauge(const RenderTarget& target, RenderRect window, const RenderRect& layout,
                          std::int32_t kind, const GaugeSample& sample, const GaugeStyle& style,
                          const RouteView& route, const AltitudeView& altitude, AbortCallback abort,
                          void* effect) noexcept {
    struct Call {
        const RenderTarget& target;
        RenderRect window;
        const RenderRect& layout;
        std::int32_t kind;
        const GaugeSample& sample;
        const GaugeStyle& style;
        const RouteView& route;
        const AltitudeView& altitude;
        AbortCallback abort;
        void* effect;
    } call{target, window, layout, kind, sample, style, route, altitude, abort, effect};
    return guarded(
        [](const void* context) -> RenderStatus {
            const Call& c = *static_cast<const Call*>(context);
            RenderRect clipped = c.window;
            std::optional<Canvas> canvas;
            if (const auto status =
                    prologue(c.target, clipped, &c.layout, canvas, c.abort, c.effect)) {
                return *status;
            }
            return draw_gauge(*canvas, c.layout, c.kind, c.sample, c.style, c.route, c.altitude,
                              GaugePlacement{});
        },
        &call);
}

RenderStatus render_gauge(const RenderTarget& target, RenderRect window, const RenderRect& layout,
                          std::int32_t kind, const GaugeSample& sample, const GaugeStyle& style,
                          const RouteView& route, AbortCallback abort, void* effect) noexcept {
    // Without an altitude view, an empty AltitudeView{} is passed.
    return render_gauge(target, window, layout, kind, sample, style, route, AltitudeView{}, abort,
                        effect);
}

RenderStatus render_gauge(const RenderTarget& target, RenderRect window, std::int32_t kind,
                          const GaugeSample& sample, const GaugeStyle& style,
                          const RouteView& route, const AltitudeView& altitude, AbortCallback abort,
                          void* effect) noexcept {
    // The target is checked before its bounds are used as the layout.
    if (!is_valid_render_target(target)) {
        return kRenderInvalidTarget;
    }
    return render_gauge(target, window, target.bounds, kind, sample, style, route, altitude, abort,
                        effect);
}

RenderStatus render_gauge(const RenderTarget& target, RenderRect window, std::int32_t kind,
                          const GaugeSample& sample, const GaugeStyle& style,
                          const RouteView& route, AbortCallback abort, void* effect) noexcept {
    return render_gauge(target, window, kind, sample, style, route, AltitudeView{}, abort, effect);
}

RenderStatus render_placeholder_text(const RenderTarget& target, RenderRect window,
                                     const RenderRect& layout, AbortCallback abort, void* effect,
                                     const PlaceholderText& text) noexcept {
    struct Call {
        const RenderTarget& target;
        RenderRect window;
        const RenderRect& layout;
        AbortCallback abort;
        void* effect;
        const PlaceholderText& text;
    } call{target, window, layout, abort, effect, text};
    return guarded(
        [](const void* context) -> RenderStatus {
            const Call& c = *static_cast<const Call*>(context);
            RenderRect clipped = c.window;
            std::optional<Canvas> canvas;
            if (const auto status =
                    prologue(c.target, clipped, &c.layout, canvas, c.abort, c.effect)) {
                return *status;
            }
            const std::int32_t W = internal::rect_width(c.layout);
            const std::int32_t H = internal::rect_height(c.layout);
            // s scales a 1920×1080 design to the layout along the tighter axis and never falls
            // below 0.25. A 960×540 layout gives 0.5; a 200×100 layout gives min(0.104, 0.093),
            // which is raised to 0.25.
            const float s = std::max(
                std::min(static_cast<float>(W) / 1920.0f, static_cast<float>(H) / 1080.0f), 0.25f);
            // p is the panel padding and g the gap between lines, each with a floor in pixels.
            const std::int32_t p = std::max(12, lr(34.0f * s));
            const std::int32_t g = std::max(7, lr(18.0f * s));
            // Text may use the layout width minus two paddings on each side, and at least 1 pixel.
            const std::int32_t box =
                sat32(std::max<std::int64_t>(1, static_cast<std::int64_t>(W) - 4ll * p));
            const TextLine l1 = fit_text(c.text.title, kFontHelveticaNeue, kWeightBold, 38.0f * s,
                                         std::max(1, lr(5.0f * s)), box);
            const TextLine l2 = fit_text(c.text.message, kFontHelveticaNeue, kWeightMedium,
                                         22.0f * s, std::max(1, lr(3.0f * s)), box);
            const TextLine l3 = fit_text(c.text.hint, kFontMenlo, kWeightRegular, 16.0f * s,
                                         std::max(1, lr(2.0f * s)), box);
            // The panel is as wide as the widest line or a minimum of 560 design pixels, plus
            // padding on both sides, and never wider than the layout.
            const std::int64_t pw = std::min<std::int64_t>(
                std::max<std::int64_t>({l1.width, l2.width, l3.width, lr(560.0f * s)}) + 2ll * p,
                W);
            // The height holds the three lines, padding above and below, and the two gaps between
            // lines, capped at the layout height.
            const std::int64_t ph = std::min<std::int64_t>(
                static_cast<std::int64_t>(l1.height) + l2.height + l3.height + 2ll * p + 2ll * g,
                H);
            // Centred in the layout. With W = 101 and pw = 50 the panel starts 25 pixels in,
            // leaving 26 on the right.
            const std::int64_t x = static_cast<std::int64_t>(c.layout.x1) + W / 2 - pw / 2;
            const std::int64_t y = static_cast<std::int64_t>(c.layout.y1) + H / 2 - ph / 2;
            const std::int32_t r = std::max(4, lr(14.0f * s));
            const std::int32_t t = std::max(1, lr(2.0f * s));
            // An accent rounded rectangle is overdrawn by a slightly transparent panel inset by t
            // on every side, leaving a border t pixels wide. The inner radius shrinks by t so the
            // two sets of corners stay concentric.
            if (!canvas->fill_rounded_rect({sat32(x), sat32(y), sat32(x + pw), sat32(y + ph)}, r,
                                           palette::kAccentBlue, 1.0f) ||
                !canvas->fill_rounded_rect(
                    {sat32(x + t), sat32(y + t), sat32(x + pw - t), sat32(y + ph - t)},
                    std::max(0, r - t), palette::kPanelInk, 0.94f)) {
                return kRenderAborted;
            }
            const Rgba colors[3] = {palette::kWhite, palette::kLabelGrey, palette::kAccentBlue};
            const TextLine* lines[3] = {&l1, &l2, &l3};
            const std::string* texts[3] = {&c.text.title, &c.text.message, &c.text.hint};
            // Lines start one padding below the panel top; each is centred across the panel and
            // followed by one gap.
            std::int64_t line_y = y + p;
            for (int i = 0; i < 3; ++i) {
                const std::int64_t line_x = x + (pw - lines[i]->width) / 2;
                if (!draw_text_line(*canvas, sat32(line_x), sat32(line_y), *texts[i], *lines[i],
                                    colors[i], 1.0f)) {
                    return kRenderAborted;
                }
                line_y += lines[i]->height + g;
            }
            return kRenderOk;
        },
        &call);
}

} // namespace vtc
