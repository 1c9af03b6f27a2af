/*
 * Runs one frame's render once the effect has worked it out. RenderFrameBase::start checks the
 * output image, loads the session and fills the RenderReport. GaugeBandProcessor::draw prepares
 * the shared GaugeFrame once for the render window; the host then calls multiThreadProcessImages
 * for each band. Each band draws the gauges through the frame, or draws the notice into
 * thread-local scratch memory and copies it in. Renderer statuses become OpenFX failures,
 * std::bad_alloc or silent returns, and each failure is queued as a diagnostic report first.
 */
#include "effect_services/render_road/band_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "effect_services/render_road/render_road.h"
#include "i18n/ui_language.h"
#include "render/frame/render.h"

namespace vtc {

namespace {

// Caps the altitude point count written into the 32-bit report field.
constexpr std::uint32_t kMaxReportedPoints = 250000;

// Component count for the report; 0 for any layout other than RGBA, RGB or alpha.
std::int32_t component_count(OFX::PixelComponentEnum c) {
    switch (c) {
    case OFX::ePixelComponentRGBA:
        return 4;
    case OFX::ePixelComponentRGB:
        return 3;
    case OFX::ePixelComponentAlpha:
        return 1;
    default:
        return 0;
    }
}

// Bits per channel for the report; half floats count as 16, and an unknown depth gives 0.
std::int32_t depth_bits(OFX::BitDepthEnum d) {
    switch (d) {
    case OFX::eBitDepthUByte:
        return 8;
    case OFX::eBitDepthUShort:
    case OFX::eBitDepthHalf:
        return 16;
    case OFX::eBitDepthFloat:
        return 32;
    default:
        return 0;
    }
}

// Sends only the band's size and the renderer status, clamped to 0..32768 per side. It does not
// use the frame's RenderReport, so the gauge kind is always -1.
void report_renderer_failure(const OfxRectI& band, RenderStatus status) noexcept {
    DiagnosticReport r;
    r.operation = DiagnosticOperation::render;
    r.error = DiagnosticError::render_renderer;
    r.core_code = status;
    r.render_width = std::clamp(band.x2 - band.x1, 0, 32768);
    r.render_height = std::clamp(band.y2 - band.y1, 0, 32768);
    r.gauge_kind = -1;
    diagnostics_report(r, true);
}

// Holds one buffer from the calling thread's scratch pool for a scope. The pool releases its most
// recent buffer, so leases must end in the reverse order they began, which scoped objects give.
class ScratchLease {
public:
    explicit ScratchLease(std::size_t size)
        : pool_(ScratchBufferPool::for_current_thread()), buffer_(pool_.acquire(size)) {}
    // Returns the buffer to the pool even when drawing or copying throws.
    ~ScratchLease() { pool_.release(); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    const ScratchBufferPool::Buffer& buffer() const noexcept { return buffer_; }

private:
    ScratchBufferPool& pool_;
    ScratchBufferPool::Buffer buffer_;
};

// Copies a fully drawn scratch band into the destination view, row by row. Scratch rows are packed
// at row_bytes; image rows are view.stride apart, and the stride is negative for a view from
// make_image_view.
void copy_band(const ImageView& view, const ScratchBufferPool::Buffer& buffer,
               std::size_t row_bytes) {
    const RenderRect& mb = view.window;
    const RenderRect& vb = view.bounds;
    const auto rows = static_cast<std::size_t>(std::int64_t{mb.y2} - mb.y1);
    // The band must lie inside the image and the scratch buffer must hold every row; otherwise the
    // render fails before any byte is written.
    const bool usable = view.top != nullptr && buffer.data != nullptr &&
                        view.stride != std::numeric_limits<std::int64_t>::min() && mb.x1 >= vb.x1 &&
                        mb.x2 <= vb.x2 && mb.y1 >= vb.y1 && mb.y2 <= vb.y2 &&
                        rows * row_bytes <= buffer.size;
    if (!usable) {
        fail_render(kOfxStatErrUnsupported);
    }
    // Bytes per pixel come back from the packed row width: for example, 1600 row bytes over a
    // 100-pixel band gives 16.
    const std::int64_t bpp = static_cast<std::int64_t>(row_bytes) / (std::int64_t{mb.x2} - mb.x1);
    std::int64_t column_offset = 0;
    if (__builtin_mul_overflow(std::int64_t{mb.x1} - vb.x1, bpp, &column_offset)) {
        fail_render(kOfxStatErrUnsupported);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        std::int64_t row_offset = 0;
        std::int64_t offset = 0;
        // The band's first row sits mb.y1 - vb.y1 rows into the view. For example, 2 rows in with
        // stride -4000 puts row 0 at offset -8000 from view.top.
        const std::int64_t view_row = std::int64_t{mb.y1} - vb.y1 + static_cast<std::int64_t>(r);
        if (__builtin_mul_overflow(view_row, view.stride, &row_offset) ||
            __builtin_add_overflow(row_offset, column_offset, &offset)) {
            fail_render(kOfxStatErrUnsupported);
        }
        std::memcpy(view.top + offset, buffer.data + r * row_bytes, row_bytes);
    }
}

// The notice over one band: drawn into scratch memory and copied into the image only when it
// was drawn whole, so that a band that stops leaves the host's pixels as they were.
RenderStatus draw_notice(const ImageView& view, PixelDepth depth, const RenderRect& layout,
                         OFX::ImageEffect* effect, const PlaceholderText& lines) {
    const RenderRect& mb = view.window;
    // Float pixels are four 4-byte channels; 8-bit pixels are four bytes.
    const std::size_t bpp = depth == kPixelDepthFloat ? 16 : 4;
    std::size_t row_bytes = 0;
    std::size_t size = 0;
    const auto width = static_cast<std::size_t>(std::int64_t{mb.x2} - mb.x1);
    const auto height = static_cast<std::size_t>(std::int64_t{mb.y2} - mb.y1);
    // The byte size is checked for overflow, and row_bytes must fit the 64-bit signed row stride
    // of the target.
    if (__builtin_mul_overflow(width, bpp, &row_bytes) ||
        __builtin_mul_overflow(height, row_bytes, &size) ||
        row_bytes > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
        fail_render(kOfxStatErrUnsupported);
    }
    ScratchLease lease(size);
    RenderTarget target;
    target.pixels = lease.buffer().data;
    target.row_stride = static_cast<std::int64_t>(row_bytes);
    target.bounds = mb;
    target.depth = depth;
    const RenderStatus status =
        render_placeholder_text(target, mb, layout, &host_aborted, effect, lines);
    // A notice that was aborted or failed is never copied, so the host's pixels for this band stay
    // as they were.
    if (status == kRenderOk) {
        copy_band(view, lease.buffer(), row_bytes);
    }
    return status;
}

} // namespace

void fail_render(OfxStatus status) {
    throw OFX::Exception::Suite(status);
}

// Takes the effect as void* so it can be passed as the renderer's abort callback with the effect
// as its context.
bool host_aborted(void* effect) {
    try {
        return static_cast<const OFX::ImageEffect*>(effect)->abort();
    } catch (...) {
        return false;
    }
}

void RenderReport::send(DiagnosticError error, std::int32_t core_code) const noexcept {
    DiagnosticReport r;
    r.operation = DiagnosticOperation::render;
    r.error = error;
    r.core_code = core_code;
    // The width and height are subtracted in 64 bits before clamping, so extreme window corners
    // cannot overflow.
    r.render_width = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{window.x2} - window.x1, 0, 32768));
    r.render_height = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{window.y2} - window.y1, 0, 32768));
    r.fps = frame_rate;
    r.gauge_kind = gauge_kind;
    r.interactive = interactive;
    r.timeline_point_count = point_count;
    r.available_field_mask = field_mask;
    r.output_components = components;
    r.output_depth = depth;
    diagnostics_report(r, true);
}

PixelDepth checked_output_depth(const OFX::Image* image, RenderReport& report) {
    if (image == nullptr) {
        report.send(DiagnosticError::render_output_unavailable, 1);
        fail_render(kOfxStatFailed);
    }
    // The component count and depth are recorded before the checks so that the failure reports
    // below carry them.
    report.components = component_count(image->getPixelComponents());
    report.depth = depth_bits(image->getPixelDepth());
    if (image->getPixelComponents() != OFX::ePixelComponentRGBA) {
        report.send(DiagnosticError::render_image_components, 5);
        fail_render(kOfxStatErrUnsupported);
    }
    // Only RGBA float or RGBA 8-bit get past this point; every other depth is reported and
    // rejected.
    if (image->getPixelDepth() == OFX::eBitDepthFloat) {
        return kPixelDepthFloat;
    }
    if (image->getPixelDepth() != OFX::eBitDepthUByte) {
        report.send(DiagnosticError::render_image_depth, 5);
        fail_render(kOfxStatErrUnsupported);
    }
    return kPixelDepth8;
}

GaugeBandProcessor::GaugeBandProcessor(OFX::ImageEffect& effect)
    : OFX::ImageProcessor(effect), effect_(&effect) {}

// An empty project rectangle falls back to the destination image's bounds.
RenderRect GaugeBandProcessor::layout() const {
    const OfxRectI ib = _dstImg->getBounds();
    return (project.x1 < project.x2 && project.y1 < project.y2)
               ? project
               : RenderRect{ib.x1, ib.y1, ib.x2, ib.y2};
}

ImageView GaugeBandProcessor::view_of(const OfxRectI& window) const {
    const OfxRectI ib = _dstImg->getBounds();
    ImageView view;
    // The layout rectangle is the reference the view's y flip mirrors around, so the gauges and
    // the notice use the same vertical orientation.
    if (!make_image_view(_dstImg->getPixelData(), _dstImg->getRowBytes(),
                         RenderRect{ib.x1, ib.y1, ib.x2, ib.y2}, layout(),
                         RenderRect{window.x1, window.y1, window.x2, window.y2}, view)) {
        fail_render(kOfxStatErrUnsupported);
    }
    return view;
}

void GaugeBandProcessor::draw(GaugeLayerCache& layers) {
    const OfxRectI& w = _renderWindow;
    // The frame is prepared only when a session exists and the window is not empty. Without a
    // session, the bands draw the notice instead.
    if (!no_session && w.x1 < w.x2 && w.y1 < w.y2) {
        const RenderRect window = view_of(w).window;
        // With draw_gauges false the frame is prepared with no items, so its bands draw nothing.
        const RenderStatus status =
            frame_.prepare(&layers, depth, window, layout(), sample, draw_gauges ? items : nullptr,
                           draw_gauges ? item_count : 0);
        if (status == kRenderInvalidTarget) {
            fail_render(kOfxStatErrUnsupported);
        }
    }
    // process() has the host call multiThreadProcessImages for each band, possibly on several
    // threads, and returns after they have run; finish comes after that.
    process();
    frame_.finish();
}

void GaugeBandProcessor::multiThreadProcessImages(OfxRectI band) {
    const ImageView view = view_of(band);
    const RenderRect& mb = view.window;
    // A band that clips to nothing leaves the image untouched and counts as success.
    if (mb.x1 >= mb.x2 || mb.y1 >= mb.y2) {
        return;
    }
    RenderStatus status = kRenderOk;
    if (no_session) {
        status = draw_notice(view, depth, layout(), effect_, placeholder_lines());
    } else {
        // The frame writes a band whole or not at all (render/frame/gauge_frame.h).
        RenderTarget target;
        target.pixels = view.top;
        target.row_stride = view.stride;
        target.bounds = view.bounds;
        target.depth = depth;
        status = frame_.draw(target, mb, &host_aborted, effect_);
    }
    // No default: a new renderer status must say here what it means for the host.
    switch (status) {
    case kRenderOk:
        return;
    case kRenderAborted:
        // A drawing step that stopped without an abort would leave this band unwritten in a
        // delivered frame.
        if (interactive || host_aborted(effect_)) {
            return;
        }
        // fail_render never returns, so no case falls through into the next.
        report_renderer_failure(band, status);
        fail_render(kOfxStatFailed);
    case kRenderInvalidTarget:
    case kRenderUnsupportedDepth:
        report_renderer_failure(band, status);
        fail_render(kOfxStatErrUnsupported);
    case kRenderMaskGeometry:
        report_renderer_failure(band, status);
        fail_render(kOfxStatFailed);
    case kRenderMaskMemory:
        report_renderer_failure(band, status);
        // A mask memory failure is rethrown as std::bad_alloc, so it reaches the host as out of
        // memory rather than as a plain failure.
        throw std::bad_alloc();
    }
    // A value outside the enumeration is a failure, not a lack of memory.
    report_renderer_failure(band, status);
    fail_render(kOfxStatFailed);
}

PlaceholderText GaugeBandProcessor::placeholder_lines() const {
    const UiLanguage language = current_ui_language();
    const auto line = [language](const char* english) {
        return std::string(translate(language, english));
    };
    // A set FIT path with no session means the chosen file could not be loaded, so the notice asks
    // for a relink. With no path set, it asks for an activity file. The lines are translated in
    // the interface language current at render time.
    if (fit_path_set) {
        return PlaceholderText{line("FIT data unavailable"),
                               line("Relink a valid FIT file in the Inspector"),
                               line("Do not deliver this video until resolved")};
    }
    return PlaceholderText{line("Please import an activity file"),
                           line("Click Choose FIT File in the Inspector"),
                           line("Supports .FIT activity files")};
}

std::unique_ptr<OFX::Image> RenderFrameBase::start(OFX::ImageEffect& effect, OFX::Clip& output,
                                                   const OFX::RenderArguments& args,
                                                   const std::shared_ptr<const SessionData>& slot,
                                                   PixelDepth& depth) {
    // Abort is checked before and after fetching the image, so an aborted render returns null
    // without checking the image or loading the session.
    if (effect.abort()) {
        return nullptr;
    }
    report.window = args.renderWindow;
    report.interactive = args.interactiveRenderStatus;
    // The Support library hands back an owned image pointer; the unique_ptr releases it whenever
    // this render returns or throws.
    std::unique_ptr<OFX::Image> image(output.fetchImage(args.time));
    if (effect.abort()) {
        return nullptr;
    }
    depth = checked_output_depth(image.get(), report);

    // An atomic load, so a session that the UI thread swaps in mid-render cannot be seen
    // half-replaced; the shared pointer keeps it alive for the whole render.
    session = std::atomic_load(&slot);
    if (session) {
        // The point count is capped so that it fits the report's 32-bit field.
        report.point_count = static_cast<std::uint32_t>(
            std::min<std::size_t>(session->altitude_points.size(), kMaxReportedPoints));
        report.field_mask = session->available_fields;
    }
    processor.interactive = args.interactiveRenderStatus;
    return image;
}

void RenderFrameBase::mark_no_session(bool fit_path_set) {
    // Only a set FIT path without a session is reported; a missing file just draws the request
    // notice.
    if (fit_path_set) {
        processor.fit_path_set = true;
        report.send(DiagnosticError::render_missing_session, 1);
    }
    processor.no_session = true;
}

double RenderFrameBase::usable_frame_rate(const OFX::ImageEffect& effect, OFX::Clip& output,
                                          const OFX::RenderArguments& args) {
    double rate = effect.getFrameRate();
    // Falls back to the output clip's rate when the effect's rate is not positive and finite.
    if (!is_positive_finite(rate)) {
        rate = output.getFrameRate();
    }
    report.frame_rate = rate;
    if (is_positive_finite(rate)) {
        return rate;
    }
    // An interactive render without a usable rate goes on with zero instead of failing, and the
    // caller decides what a zero rate means.
    if (!args.interactiveRenderStatus) {
        report.send(DiagnosticError::render_frame_rate, 1);
        fail_render(kOfxStatFailed);
    }
    return 0.0;
}

bool project_region_of_definition(const OFX::ImageEffect& effect, OfxRectD& rod) {
    const OfxPointD size = effect.getProjectSize();
    const OfxPointD offset = effect.getProjectOffset();
    // The sums are checked too: two finite values such as an offset and size of 1e308 each add up
    // to infinity.
    const bool usable = std::isfinite(size.x) && std::isfinite(size.y) && std::isfinite(offset.x) &&
                        std::isfinite(offset.y) && size.x > 0 && size.y > 0 &&
                        std::isfinite(offset.x + size.x) && std::isfinite(offset.y + size.y);
    if (!usable) {
        return false;
    }
    rod = OfxRectD{offset.x, offset.y, offset.x + size.x, offset.y + size.y};
    return true;
}

} // namespace vtc
