// The overlay's render action: one core sample per frame, the enabled gauges in draw order laid
// out once, and bands of whole rows drawn on the host's threads straight into its image.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>

#include "diagnostics/diagnostics.h"
#include "i18n/ui_language.h"
#include "overlay/instance/velotrace_plugin.h"
#include "overlay/render_road/band_processor.h"
#include "overlay/render_road/render_road.h"
#include "render/render.h"
#include "session/session_repository.h"

namespace vtc::internal {

namespace {

static_assert(sizeof(RoutePath::Point) == sizeof(RouteViewPoint) &&
              offsetof(RoutePath::Point, time) == offsetof(RouteViewPoint, time));
static_assert(sizeof(AltitudeSeries::Point) == sizeof(AltitudeViewPoint) &&
              offsetof(AltitudeSeries::Point, altitude) == offsetof(AltitudeViewPoint, altitude));

// Later gauges are drawn over earlier ones: route, top progress, then the catalogue order.
constexpr std::array<int, kGaugeCatalogueSize> kDrawOrder{
    1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

bool has_total_distance(const SessionData& session) {
    return session.total_distance && std::isfinite(*session.total_distance) &&
           *session.total_distance > 0;
}

} // namespace

// What one render call works out before the bands are drawn.
struct VelotracePlugin::RenderFrame : RenderFrameBase {
    explicit RenderFrame(VelotracePlugin& effect)
        : RenderFrameBase(effect, BandTarget::host_image) {}

    std::array<GaugeRenderItem, kGaugeCatalogueSize> items{};
    std::size_t item_count = 0;
    GaugeSample sample;
    ActivityWindow window;
    // Whether the elevation profile's timeline drives the altitude gauge's cursor.
    bool timeline = false;
};

void VelotracePlugin::render(const OFX::RenderArguments& args) {
    RenderFrame frame(*this);
    PixelDepth depth = kPixelDepth8;
    const std::unique_ptr<OFX::Image> image =
        frame.start(*this, *output_clip_, args, session_, depth);
    if (!image) {
        return;
    }
    if (frame.session && frame.session->session) {
        sample_activity(args, frame);
        if (frame.processor.draw_gauges) {
            add_gauge_items(args.time, frame);
        }
    } else {
        frame.mark_no_session(!fit_path_->getValue().empty());
    }
    draw_bands(args, *image, depth, frame);
}

// The frame's place in the activity and the core's sample there. Without a usable frame rate an
// interactive render draws no gauges and a final render fails.
void VelotracePlugin::sample_activity(const OFX::RenderArguments& args, RenderFrame& frame) const {
    const SessionData& session = *frame.session;
    const double rate = frame.usable_frame_rate(*this, *output_clip_, args);
    if (rate != 0.0) {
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
                frame.report.send(DiagnosticError::core_sample, error.code);
                fail_render(kOfxStatFailed);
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
    for (const int row : kDrawOrder) {
        const GaugeParamHandles& handles = gauges_[static_cast<std::size_t>(row)];
        if (!handles.enabled->getValueAtTime(time)) {
            continue;
        }
        GaugeRenderItem item = read_gauge_render_item(handles, row, time, opacity, units, language);
        add_kind_source(time, item, frame);
        frame.items[frame.item_count++] = std::move(item);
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
        item.route = route_view(session);
        return;
    case GaugeSource::altitude_profile:
        item.altitude = altitude_view(session);
        item.sample_override = SampleOverride{frame.timeline, frame.window.since_window_start,
                                              frame.window.window_length};
        return;
    }
}

// Hands the frame to the processor, which draws it in bands of whole rows.
void VelotracePlugin::draw_bands(const OFX::RenderArguments& args, OFX::Image& image,
                                 PixelDepth depth, RenderFrame& frame) {
    GaugeBandProcessor& processor = frame.processor;
    processor.setDstImg(&image);
    const OfxRectI ib = image.getBounds();
    // A window reaching past the image draws what lies inside it.
    const RenderRect inside =
        intersect_rects(RenderRect{args.renderWindow.x1, args.renderWindow.y1, args.renderWindow.x2,
                                   args.renderWindow.y2},
                        RenderRect{ib.x1, ib.y1, ib.x2, ib.y2});
    processor.setRenderWindow(OfxRectI{inside.x1, inside.y1, inside.x2, inside.y2});
    processor.sample = frame.sample;
    processor.items = frame.items.data();
    processor.item_count = frame.item_count;
    processor.depth = depth;

    const OfxPointD size = getProjectSize();
    const OfxPointD offset = getProjectOffset();
    if (!project_pixel_rect(size.x, size.y, offset.x, offset.y, args.renderScale.x,
                            args.renderScale.y, image.getPixelAspectRatio(), processor.project)) {
        frame.report.send(DiagnosticError::render_project_bounds, 5);
        fail_render(kOfxStatErrUnsupported);
    }
    processor.draw(layers_);
}

void VelotracePlugin::purgeCaches() {
    layers_.clear();
}

} // namespace vtc::internal
