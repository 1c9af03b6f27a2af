// The gauge effect's render action: the frame time as activity wall time, one core sample, the
// gauge's style from its flat parameters, and the shared band processor that lays the gauge out
// once and draws it, the notice or nothing into the host's image.

#include <algorithm>
#include <cmath>
#include <memory>

#include "gauges/gauge_factory.h"
#include "gauges/gauge_plugin.h"
#include "i18n/ui_language.h"
#include "overlay/render_road/band_processor.h"
#include "overlay/render_road/render_road.h"
#include "render/gauge_kinds.h"
#include "session/session_repository.h"

namespace vtc::internal {

namespace {

static_assert(sizeof(RoutePath::Point) == sizeof(RouteViewPoint) &&
              offsetof(RoutePath::Point, time) == offsetof(RouteViewPoint, time));
static_assert(sizeof(AltitudeSeries::Point) == sizeof(AltitudeViewPoint) &&
              offsetof(AltitudeSeries::Point, altitude) == offsetof(AltitudeViewPoint, altitude));

constexpr double kSevenDaysSeconds = 604800.0;

bool has_total_distance(const SessionData& session) {
    return session.total_distance && std::isfinite(*session.total_distance) &&
           *session.total_distance > 0;
}

} // namespace

// What one render call works out before the bands are drawn.
struct GaugePlugin::RenderFrame : RenderFrameBase {
    // Each band goes through scratch memory: a band that stops leaves the host's pixels alone.
    explicit RenderFrame(GaugePlugin& effect) : RenderFrameBase(effect, BandTarget::scratch_copy) {}

    GaugeRenderItem item;
};

void GaugePlugin::render(const OFX::RenderArguments& args) {
    RenderFrame frame(*this);
    frame.report.gauge_kind = kind_;
    PixelDepth depth = kPixelDepth8;
    const std::unique_ptr<OFX::Image> image =
        frame.start(*this, *output_clip_, args, session_, depth);
    if (!image) {
        return;
    }
    if (frame.session && frame.session->session) {
        sample_activity(args, frame);
    } else {
        frame.mark_no_session(!fit_path_->getValue().empty());
    }
    draw_bands(args, *image, depth, frame);
}

double GaugePlugin::activity_start_seconds(double time) const {
    // In double: a host may hand any int, and hours carry no upper limit of their own.
    const auto& parts = common_.activity_start;
    const double hours = std::max(parts[0]->getValueAtTime(time), 0);
    const double minutes = std::clamp(parts[1]->getValueAtTime(time), 0, 59);
    const double seconds = std::clamp(parts[2]->getValueAtTime(time), 0, 59);
    const double milliseconds = std::clamp(parts[3]->getValueAtTime(time), 0, 999);
    const double total = hours * 3600.0 + minutes * 60.0 + seconds + milliseconds / 1000.0;
    const int offset_ms = std::clamp(common_.activity_offset_ms->getValueAtTime(time), -999, 999);
    return std::min(total, kSevenDaysSeconds) + offset_ms / 1000.0;
}

// The frame's wall time in the activity and the core's sample there: nothing is drawn before
// the activity's start or after its end, nor without a usable frame rate in an interactive
// render (a delivery render fails then).
void GaugePlugin::sample_activity(const OFX::RenderArguments& args, RenderFrame& frame) const {
    const SessionData& session = *frame.session;
    const double rate = frame.usable_frame_rate(*this, *output_clip_, args);
    if (rate == 0.0) {
        return;
    }
    const double t = args.time;
    const double duration = session.wall_duration > 0 ? session.wall_duration : session.duration;
    const ActivityWindow window =
        compute_activity_window(t, rate, 0.0, activity_start_seconds(t), 0.0, 0.0, duration);
    if (!window.valid) {
        return;
    }
    GaugeBandProcessor& processor = frame.processor;
    processor.draw_gauges = true;
    GaugeRenderItem& item = frame.item;
    item.kind = kind_;
    item.style = read_gauge_style(t);
    const TimelineWindow mapped = map_timeline_window(
        session.altitude_points,
        TimelineWindow{true, window.wall, window.since_window_start, window.window_length});
    VTCSampleV6 core_sample{};
    VTCError error{};
    GaugeSample& sample = processor.sample;
    if (vtc_session_sample_v6(session.session.get(), mapped.now, &core_sample, &error)) {
        sample = make_gauge_sample(core_sample, mapped.elapsed, mapped.length,
                                   session.start_clock_time, window.wall);
    } else if (!args.interactiveRenderStatus) {
        frame.report.send(DiagnosticError::core_sample, error.code);
        fail_render(kOfxStatFailed);
    }
    const bool has_clock = (sample.field_bits & sample_bits::kClockTime) != 0;
    switch (kGaugeKinds[static_cast<std::size_t>(kind_)].source) {
    case GaugeSource::sample:
        break;
    case GaugeSource::total_distance:
        if (has_total_distance(session)) {
            sample.field_bits |= sample_bits::kTotalDistance;
            sample.total_distance = *session.total_distance;
        }
        break;
    case GaugeSource::clock_zone:
        if (has_clock) {
            item.style.clock_offset_seconds = clock_offset_seconds(t, sample, session);
        }
        break;
    case GaugeSource::weather:
        nearest_weather_for_sample(sample, item.style);
        break;
    case GaugeSource::route:
        item.route = route_view(session);
        break;
    case GaugeSource::altitude_profile:
        item.altitude = altitude_view(session);
        break;
    }
}

// The displayed clock's offset: the zone's UTC offset plus the FIT clock offset, less the
// activity offset, which moves the telemetry but not the clock.
double GaugePlugin::clock_offset_seconds(double time, const GaugeSample& sample,
                                         const SessionData& session) const {
    const int fit_ms = std::clamp(clock_.fit_clock_offset_ms->getValueAtTime(time), -999, 999);
    const int activity_ms = std::clamp(common_.activity_offset_ms->getValueAtTime(time), -999, 999);
    const double adjust = fit_ms / 1000.0 - activity_ms / 1000.0;
    return clock_zone_offset_seconds(sample.clock_time + adjust, clock_.time_zone->getValue(),
                                     clock_.utc_offset_minutes->getValue(),
                                     session.file_utc_offset) +
           adjust;
}

void GaugePlugin::nearest_weather_for_sample(GaugeSample& sample, GaugeStyle& style) const {
    if ((sample.field_bits & sample_bits::kClockTime) == 0) {
        return;
    }
    const WeatherRecords records = weather_records();
    if (!records) {
        return;
    }
    if (const WeatherRecord* r = nearest_weather_record(*records, sample.clock_time)) {
        sample.temperature = r->temperature;
        sample.humidity = r->humidity;
        style.weather_text = r->condition;
        sample.field_bits |= sample_bits::kTemperature | sample_bits::kHumidity;
    }
}

GaugeStyle GaugePlugin::read_gauge_style(double time) const {
    const GaugeCommonHandles& h = common_;
    GaugeStyle s;
    s.opacity = read_float(h.opacity, time);
    s.panel_opacity = read_float(h.panel_opacity, time);
    read_switches_and_typography(h, time, s);
    s.padding_scale = read_float(h.padding_scale, time);
    s.corner_radius = read_float(h.corner_radius, time);
    s.panel_border_width = read_float(h.panel_border_width, time);
    s.accent_line_width = read_float(h.accent_line_width, time);

    // An empty label in a gauge text language other than English shows the kind's translated
    // display name; a typed label stays as it is.
    s.label = h.label_override->getValue();
    const UiLanguage language = label_language_from_option(h.label_language->getValueAtTime(time));
    if (s.label.empty() && language != kUiEnglish) {
        s.label = std::string(translate(language, gauge_kind_info(kind_).display_name));
    }
    s.unit = h.unit_override->getValue();
    const int align = h.alignment->getValueAtTime(time);
    s.alignment = align == 1 || align == 2 ? align : 0;
    s.units = h.units->getValueAtTime(time) == 1 ? 1 : 0;

    s.value_color = read_colour(h.accent_color, time);
    s.label_color = read_colour(h.text_color, time);
    s.unit_color = read_colour(h.unit_color, time);
    s.panel_color = read_colour(h.panel_color, time);
    s.panel_border_color = read_colour(h.panel_border_color, time);

    if (clock_.format != nullptr) {
        s.clock_format = clock_.format->getValueAtTime(time) == 1 ? 1 : 0;
    }
    const GaugeTrackHandles& track = track_;
    if (track.completed_color != nullptr) {
        s.route_color = read_colour(track.completed_color, time);
        s.route_marker_color = read_colour(track.marker_color, time);
    }
    if (track.remaining_color != nullptr) {
        s.route_remaining_color = read_colour(track.remaining_color, time);
        s.route_line_width = read_float(track.line_width, time);
        s.route_marker_size = read_float(track.marker_size, time);
    }
    if (track.length_scale != nullptr) {
        s.length_scale = read_float(track.length_scale, time);
        s.distance_unit = track.distance_unit->getValueAtTime(time) != 0 ? 1 : 0;
        s.distance_decimal_places =
            distance_decimals_from_option(track.decimal_places->getValueAtTime(time));
        s.current_distance_rounding = track.rounding->getValueAtTime(time) == 1;
    }
    const GaugeAltitudeHandles& a = altitude_;
    if (a.width_scale != nullptr) {
        s.altitude_width_scale = read_float(a.width_scale, time);
        s.altitude_height_scale = read_float(a.height_scale, time);
        s.altitude_axis_label_scale = read_float(a.axis_label_scale, time);
        s.altitude_remaining_color = read_colour(a.remaining_color, time);
        s.altitude_fill_color = read_colour(a.fill_color, time);
        s.altitude_grid_color = read_colour(a.grid_color, time);
        s.altitude_cursor_color = read_colour(a.cursor_color, time);
        s.altitude_line_width = read_float(a.line_width, time);
        s.altitude_cursor_size = read_float(a.cursor_size, time);
        s.altitude_fill_opacity = read_float(a.fill_opacity, time);
        s.altitude_grid_opacity = read_float(a.grid_opacity, time);
        s.altitude_vertical_padding = read_float(a.vertical_padding, time);
        s.altitude_minimum_range = read_float(a.minimum_range, time);
        s.altitude_grid_rows = a.grid_rows->getValue();
        s.altitude_grid_columns = a.grid_columns->getValue();
        s.altitude_shows_fill = a.shows_fill->getValueAtTime(time);
        s.altitude_shows_grid = a.shows_grid->getValueAtTime(time);
        s.altitude_shows_cursor = a.shows_cursor->getValueAtTime(time);
        s.altitude_shows_min_max = a.shows_min_max->getValueAtTime(time);
        s.altitude_shows_time_labels = a.shows_time_labels->getValueAtTime(time);
        altitude_text_.read(s, time);
    }
    const GaugeWeatherHandles& w = weather_params_;
    if (w.icon != nullptr) {
        s.weather_temperature = w.temperature_text->getValue();
        s.weather_detail = w.detail_text->getValue();
        s.weather_icon = std::clamp(w.icon->getValueAtTime(time), 0, 7);
        s.temperature_position = read_offset(w.temperature_position, time);
        s.temperature_scale = read_float(w.temperature_scale, time);
        s.humidity_position = read_offset(w.humidity_position, time);
        s.humidity_scale = read_float(w.humidity_scale, time);
        s.icon_position = read_offset(w.icon_position, time);
        s.icon_scale = read_float(w.icon_scale, time);
    }
    elements_.read(time, s);
    return s;
}

// Hands the frame to the band processor.
void GaugePlugin::draw_bands(const OFX::RenderArguments& args, OFX::Image& image, PixelDepth depth,
                             RenderFrame& frame) {
    GaugeBandProcessor& processor = frame.processor;
    processor.setDstImg(&image);
    processor.setRenderWindow(args.renderWindow);
    processor.depth = depth;
    processor.items = &frame.item;
    processor.item_count = 1;
    const OfxPointD size = getProjectSize();
    const OfxPointD offset = getProjectOffset();
    if (!project_pixel_rect(size.x, size.y, offset.x, offset.y, args.renderScale.x,
                            args.renderScale.y, image.getPixelAspectRatio(), processor.project)) {
        frame.report.send(DiagnosticError::render_project_bounds, 5);
        fail_render(kOfxStatErrUnsupported);
    }
    // A window reaching past the image leaves the image as the host delivered it.
    const OfxRectI ib = image.getBounds();
    const OfxRectI& w = args.renderWindow;
    if (w.x1 >= w.x2 || w.y1 >= w.y2 || w.x1 < ib.x1 || w.y1 < ib.y1 || w.x2 > ib.x2 ||
        w.y2 > ib.y2) {
        return;
    }
    processor.draw(layers_);
}

void GaugePlugin::purgeCaches() {
    layers_.clear();
}

} // namespace vtc::internal
