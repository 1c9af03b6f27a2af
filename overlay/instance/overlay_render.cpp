// The overlay's render action: one core sample per frame, the enabled gauges in draw order, and
// bands of whole rows drawn on the host's threads into per-thread scratch images.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "diagnostics/diagnostics.h"
#include "i18n/ui_language.h"
#include "overlay/instance/velotrace_plugin.h"
#include "overlay/render_road/render_road.h"
#include "render/render.h"
#include "session/session_repository.h"

namespace vtc::internal {

namespace {

static_assert(sizeof(RoutePath::Point) == sizeof(RouteViewPoint) &&
              offsetof(RoutePath::Point, time) == offsetof(RouteViewPoint, time));
static_assert(sizeof(AltitudeSeries::Point) == sizeof(AltitudeViewPoint) &&
              offsetof(AltitudeSeries::Point, altitude) == offsetof(AltitudeViewPoint, altitude));

constexpr std::uint32_t kMaxReportedPoints = 250000;

// Later gauges are drawn over earlier ones: route, top progress, then the catalogue order.
constexpr std::array<int, kGaugeCatalogueSize> kDrawOrder{
    1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

[[noreturn]] void fail_with(OfxStatus status) {
    throw OFX::Exception::Suite(status);
}

bool host_aborted(void* effect) {
    try {
        return static_cast<const OFX::ImageEffect*>(effect)->abort();
    } catch (...) {
        return false;
    }
}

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

// What a render failure report tells about the frame.
struct RenderContext {
    const OFX::RenderArguments& args;
    double frame_rate = 0.0;
    std::uint32_t point_count = 0;
    std::uint64_t field_mask = 0;
    std::int32_t components = -1;
    std::int32_t depth = -1;

    void report(DiagnosticError error, std::int32_t core_code) const noexcept {
        DiagnosticReport r;
        r.operation = DiagnosticOperation::render;
        r.error = error;
        r.core_code = core_code;
        const auto& w = args.renderWindow;
        r.render_width = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t{w.x2} - w.x1, 0, 32768));
        r.render_height = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t{w.y2} - w.y1, 0, 32768));
        r.fps = frame_rate;
        r.gauge_kind = -1;
        r.interactive = args.interactiveRenderStatus;
        r.timeline_point_count = point_count;
        r.available_field_mask = field_mask;
        r.output_components = components;
        r.output_depth = depth;
        diagnostics_report(r, true);
    }
};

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

class ScratchLease {
public:
    explicit ScratchLease(std::size_t size)
        : pool_(ScratchBufferPool::for_current_thread()), buffer_(pool_.acquire(size)) {}
    ~ScratchLease() { pool_.release(); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    const ScratchBufferPool::Buffer& buffer() const noexcept { return buffer_; }

private:
    ScratchBufferPool& pool_;
    ScratchBufferPool::Buffer buffer_;
};

class OverlayProcessor : public OFX::ImageProcessor {
public:
    explicit OverlayProcessor(VelotracePlugin& effect)
        : OFX::ImageProcessor(effect), effect_(&effect) {}

    GaugeSample sample;
    std::array<GaugeRenderItem, kGaugeCatalogueSize> items{};
    std::uint64_t item_count = 0;
    PixelDepth depth = kPixelDepth8;
    RenderRect project{};
    bool no_session = false;
    bool fit_path_set = false;
    bool draw_gauges = false;
    bool interactive = false;

    void multiThreadProcessImages(OfxRectI band) override {
        const OfxRectI ib = _dstImg->getBounds();
        const RenderRect bounds{ib.x1, ib.y1, ib.x2, ib.y2};
        const RenderRect layout =
            (project.x1 < project.x2 && project.y1 < project.y2) ? project : bounds;
        ImageView view;
        if (!make_image_view(_dstImg->getPixelData(), _dstImg->getRowBytes(), bounds, layout,
                             RenderRect{band.x1, band.y1, band.x2, band.y2}, view)) {
            fail_with(kOfxStatErrUnsupported);
        }
        const RenderRect& mb = view.window;
        if (mb.x1 >= mb.x2 || mb.y1 >= mb.y2) {
            return;
        }
        const std::size_t bpp = depth == kPixelDepthFloat ? 16 : 4;
        std::size_t row_bytes = 0;
        std::size_t size = 0;
        const auto width = static_cast<std::size_t>(std::int64_t{mb.x2} - mb.x1);
        const auto height = static_cast<std::size_t>(std::int64_t{mb.y2} - mb.y1);
        if (__builtin_mul_overflow(width, bpp, &row_bytes) ||
            __builtin_mul_overflow(height, row_bytes, &size) ||
            row_bytes > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
            fail_with(kOfxStatErrUnsupported);
        }
        ScratchLease lease(size);
        RenderTarget target;
        target.pixels = lease.buffer().data;
        target.row_stride = static_cast<std::int64_t>(row_bytes);
        target.bounds = mb;
        target.depth = depth;
        RenderStatus status = kRenderOk;
        if (no_session) {
            status = render_placeholder_text(target, mb, layout, &host_aborted, effect_,
                                             placeholder_lines());
        } else {
            status = render_gauges(target, mb, layout, sample, draw_gauges ? items.data() : nullptr,
                                   draw_gauges ? item_count : 0, &host_aborted, effect_);
        }
        // No default: a new renderer status must say here what it means for the host.
        switch (status) {
        case kRenderOk:
            copy_band(view, lease.buffer(), row_bytes);
            return;
        case kRenderAborted:
            // A drawing step that stopped without an abort would leave this band unwritten in
            // a delivered frame.
            if (interactive || host_aborted(effect_)) {
                return;
            }
            report_renderer_failure(band, status);
            fail_with(kOfxStatFailed);
        case kRenderInvalidTarget:
        case kRenderUnsupportedDepth:
            report_renderer_failure(band, status);
            fail_with(kOfxStatErrUnsupported);
        case kRenderMaskGeometry:
            report_renderer_failure(band, status);
            fail_with(kOfxStatFailed);
        case kRenderMaskMemory:
            report_renderer_failure(band, status);
            throw std::bad_alloc();
        }
        // A value outside the enumeration is a failure, not a lack of memory.
        report_renderer_failure(band, status);
        fail_with(kOfxStatFailed);
    }

private:
    PlaceholderText placeholder_lines() const {
        const UiLanguage language = current_ui_language();
        const auto line = [language](const char* english) {
            return std::string(translate(language, english));
        };
        if (fit_path_set) {
            return PlaceholderText{line("FIT data unavailable"),
                                   line("Relink a valid FIT file in the Inspector"),
                                   line("Do not deliver this video until resolved")};
        }
        return PlaceholderText{line("Please import an activity file"),
                               line("Click Choose FIT File in the Inspector"),
                               line("Supports .FIT activity files")};
    }

    static void copy_band(const ImageView& view, const ScratchBufferPool::Buffer& buffer,
                          std::size_t row_bytes) {
        const RenderRect& mb = view.window;
        const RenderRect& vb = view.bounds;
        const auto rows = static_cast<std::size_t>(std::int64_t{mb.y2} - mb.y1);
        const bool usable = view.top != nullptr && buffer.data != nullptr &&
                            view.stride != std::numeric_limits<std::int64_t>::min() &&
                            mb.x1 >= vb.x1 && mb.x2 <= vb.x2 && mb.y1 >= vb.y1 && mb.y2 <= vb.y2 &&
                            rows * row_bytes <= buffer.size;
        if (!usable) {
            fail_with(kOfxStatErrUnsupported);
        }
        const std::int64_t bpp =
            static_cast<std::int64_t>(row_bytes) / (std::int64_t{mb.x2} - mb.x1);
        std::int64_t column_offset = 0;
        if (__builtin_mul_overflow(std::int64_t{mb.x1} - vb.x1, bpp, &column_offset)) {
            fail_with(kOfxStatErrUnsupported);
        }
        for (std::size_t r = 0; r < rows; ++r) {
            std::int64_t row_offset = 0;
            std::int64_t offset = 0;
            const std::int64_t view_row =
                std::int64_t{mb.y1} - vb.y1 + static_cast<std::int64_t>(r);
            if (__builtin_mul_overflow(view_row, view.stride, &row_offset) ||
                __builtin_add_overflow(row_offset, column_offset, &offset)) {
                fail_with(kOfxStatErrUnsupported);
            }
            std::memcpy(view.top + offset, buffer.data + r * row_bytes, row_bytes);
        }
    }

    VelotracePlugin* effect_;
};

// The output image's depth; reports and fails when the host handed no usable image.
PixelDepth output_depth(const OFX::Image* image, RenderContext& context) {
    if (image == nullptr) {
        context.report(DiagnosticError::render_output_unavailable, 1);
        fail_with(kOfxStatFailed);
    }
    context.components = component_count(image->getPixelComponents());
    context.depth = depth_bits(image->getPixelDepth());
    if (image->getPixelComponents() != OFX::ePixelComponentRGBA) {
        context.report(DiagnosticError::render_image_components, 5);
        fail_with(kOfxStatErrUnsupported);
    }
    if (image->getPixelDepth() == OFX::eBitDepthFloat) {
        return kPixelDepthFloat;
    }
    if (image->getPixelDepth() != OFX::eBitDepthUByte) {
        context.report(DiagnosticError::render_image_depth, 5);
        fail_with(kOfxStatErrUnsupported);
    }
    return kPixelDepth8;
}

bool has_total_distance(const SessionData& session) {
    return session.total_distance && std::isfinite(*session.total_distance) &&
           *session.total_distance > 0;
}

} // namespace

// What one render call works out before the bands are drawn.
struct VelotracePlugin::RenderFrame {
    RenderFrame(const OFX::RenderArguments& args, VelotracePlugin& effect)
        : context{args}, processor(effect) {}

    RenderContext context;
    OverlayProcessor processor;
    std::shared_ptr<const SessionData> session;
    GaugeSample sample;
    ActivityWindow window;
    // Whether the elevation profile's timeline drives the altitude gauge's cursor.
    bool timeline = false;
};

void VelotracePlugin::render(const OFX::RenderArguments& args) {
    if (abort()) {
        return;
    }
    RenderFrame frame(args, *this);
    std::unique_ptr<OFX::Image> image(output_clip_->fetchImage(args.time));
    if (abort()) {
        return;
    }
    const PixelDepth depth = output_depth(image.get(), frame.context);

    frame.session = std::atomic_load(&session_);
    if (frame.session) {
        frame.context.point_count = static_cast<std::uint32_t>(
            std::min<std::size_t>(frame.session->altitude_points.size(), kMaxReportedPoints));
        frame.context.field_mask = frame.session->available_fields;
    }
    frame.processor.interactive = args.interactiveRenderStatus;
    if (frame.session && frame.session->session) {
        sample_activity(args, frame);
        if (frame.processor.draw_gauges) {
            add_gauge_items(args.time, frame);
        }
    } else {
        if (!fit_path_->getValue().empty()) {
            frame.processor.fit_path_set = true;
            frame.context.report(DiagnosticError::render_missing_session, 1);
        }
        frame.processor.no_session = true;
    }
    draw_bands(args, *image, depth, frame);
}

// The frame's place in the activity and the core's sample there. Without a usable frame rate an
// interactive render draws no gauges and a final render fails.
void VelotracePlugin::sample_activity(const OFX::RenderArguments& args, RenderFrame& frame) const {
    const SessionData& session = *frame.session;
    double rate = getFrameRate();
    if (!is_positive_finite(rate)) {
        rate = output_clip_->getFrameRate();
    }
    frame.context.frame_rate = rate;
    if (!is_positive_finite(rate)) {
        if (!args.interactiveRenderStatus) {
            frame.context.report(DiagnosticError::render_frame_rate, 1);
            fail_with(kOfxStatFailed);
        }
    } else {
        frame.timeline = !session.altitude_points.empty() && session.wall_duration > 0;
        const double t = args.time;
        const double host_time = host_time_->getValueAtTime(t);
        const int offset_ms = std::clamp(activity_offset_ms_->getValueAtTime(t), -999, 999);
        const double clip_start = activity_clip_start_seconds(t) + offset_ms / 1000.0;
        const double trim_start = trim_start_->getValueAtTime(t);
        const double trim_end = trim_end_->getValueAtTime(t);
        const double duration =
            session.wall_duration > 0 ? session.wall_duration : session.duration;
        frame.window =
            compute_activity_window(t, rate, host_time, clip_start, trim_start, trim_end, duration);
        if (frame.window.valid) {
            frame.processor.draw_gauges = true;
            const TimelineWindow mapped = map_timeline_window(
                session.altitude_points,
                TimelineWindow{true, frame.window.wall, frame.window.since_window_start,
                               frame.window.window_length});
            VTCSampleV6 core_sample{};
            VTCError error{};
            if (vtc_session_sample_v6(session.session.get(), mapped.now, &core_sample, &error)) {
                frame.sample = make_gauge_sample(core_sample, mapped.elapsed, mapped.length,
                                                 session.start_clock_time, frame.window.wall);
            } else if (!args.interactiveRenderStatus) {
                frame.context.report(DiagnosticError::core_sample, error.code);
                fail_with(kOfxStatFailed);
            }
        }
    }
    if (has_total_distance(session)) {
        frame.sample.field_bits |= sample_bits::kTotalDistance;
        frame.sample.total_distance = *session.total_distance;
    }
}

// The enabled gauges in draw order, each with what its kind reads besides the sample.
void VelotracePlugin::add_gauge_items(double time, RenderFrame& frame) const {
    const auto opacity = static_cast<float>(global_opacity_->getValueAtTime(time));
    const std::int32_t units = units_->getValueAtTime(time) == 1 ? 1 : 0;
    const UiLanguage language = label_language_from_option(label_language_->getValueAtTime(time));
    OverlayProcessor& processor = frame.processor;
    for (const int row : kDrawOrder) {
        const GaugeParamHandles& handles = gauges_[static_cast<std::size_t>(row)];
        if (!handles.enabled->getValueAtTime(time)) {
            continue;
        }
        GaugeRenderItem item = read_gauge_render_item(handles, row, time, opacity, units, language);
        add_kind_source(time, item, frame);
        processor.items[processor.item_count++] = std::move(item);
    }
}

void VelotracePlugin::add_kind_source(double time, GaugeRenderItem& item,
                                      RenderFrame& frame) const {
    const SessionData& session = *frame.session;
    GaugeSample& sample = frame.sample;
    const bool has_clock = (sample.field_bits & sample_bits::kClockTime) != 0;
    switch (kGaugeKinds[static_cast<std::size_t>(item.kind)].source) {
    case GaugeSource::sample:
    case GaugeSource::total_distance:
        return;
    case GaugeSource::weather:
        if (has_clock) {
            const WeatherRecords records = weather_records_for_render();
            if (records) {
                if (const WeatherRecord* r = nearest_weather_record(*records, sample.clock_time)) {
                    sample.temperature = r->temperature;
                    sample.humidity = r->humidity;
                    item.style.weather_text = r->condition;
                    sample.field_bits |= sample_bits::kTemperature | sample_bits::kHumidity;
                }
            }
        }
        return;
    case GaugeSource::clock_zone:
        if (has_clock) {
            const int a = std::clamp(activity_offset_ms_->getValueAtTime(time), -999, 999);
            const int b = std::clamp(fit_clock_offset_ms_->getValueAtTime(time), -999, 999);
            const double c = b / 1000.0 - a / 1000.0;
            item.style.clock_offset_seconds =
                clock_zone_offset_seconds(sample.clock_time + c, clock_time_zone_->getValue(),
                                          clock_utc_offset_minutes_->getValueAtTime(time),
                                          session.file_utc_offset) +
                c;
        }
        return;
    case GaugeSource::route:
        item.route =
            RouteView{reinterpret_cast<const RouteViewPoint*>(session.route.points.data()),
                      session.route.points.size(), session.route.width, session.route.height};
        return;
    case GaugeSource::altitude_profile: {
        const AltitudeSeries& series = session.altitude_series;
        item.altitude = AltitudeView{
            reinterpret_cast<const AltitudeViewPoint*>(series.points.data()), series.points.size(),
            series.min_altitude, series.max_altitude, series.distance_span};
        item.sample_override = SampleOverride{frame.timeline, frame.window.since_window_start,
                                              frame.window.window_length};
        return;
    }
    }
}

// Hands the frame to the processor, which draws it in bands of whole rows.
void VelotracePlugin::draw_bands(const OFX::RenderArguments& args, OFX::Image& image,
                                 PixelDepth depth, RenderFrame& frame) {
    OverlayProcessor& processor = frame.processor;
    processor.setDstImg(&image);
    const OfxRectI ib = image.getBounds();
    // A window reaching past the image draws what lies inside it.
    const RenderRect inside =
        intersect_rects(RenderRect{args.renderWindow.x1, args.renderWindow.y1, args.renderWindow.x2,
                                   args.renderWindow.y2},
                        RenderRect{ib.x1, ib.y1, ib.x2, ib.y2});
    processor.setRenderWindow(OfxRectI{inside.x1, inside.y1, inside.x2, inside.y2});
    processor.sample = frame.sample;
    processor.depth = depth;

    const OfxPointD size = getProjectSize();
    const OfxPointD offset = getProjectOffset();
    if (!project_pixel_rect(size.x, size.y, offset.x, offset.y, args.renderScale.x,
                            args.renderScale.y, image.getPixelAspectRatio(), processor.project)) {
        frame.context.report(DiagnosticError::render_project_bounds, 5);
        fail_with(kOfxStatErrUnsupported);
    }
    processor.process();
}

} // namespace vtc::internal
